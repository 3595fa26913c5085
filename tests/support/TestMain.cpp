// Every test program starts here, in folders of its own.

#include "support/RunFolder.h"

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    mirabo::test::enterFolderOfTheRun();
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
