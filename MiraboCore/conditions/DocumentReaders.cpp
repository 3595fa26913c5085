#include "conditions/DocumentReaders.h"

namespace mirabo {

// The PDF, office, OpenDocument, iWork and image readers are filled in here
// as they are written; until then their formats read as unopenable.
DocumentReaders standardDocumentReaders()
{
    return {};
}

} // namespace mirabo
