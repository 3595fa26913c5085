#pragma once

#include "platform/OwnedFolders.h"

#include <QByteArray>

// The single-instance hand-over's names for what platform/OwnedFolders
// decides, until it asks OwnedFolders itself.
namespace mirabo::OwnFolder {

using Problem = OwnedFolders::PrivateFolder::Problem;
using Opened = OwnedFolders::PrivateFolder;
using LockState = OwnedFolders::LockState;
using Lock = OwnedFolders::Lock;

inline Opened open(const QByteArray& path)
{
    return OwnedFolders::openPrivate(path.toStdString());
}

inline Lock takeLock(int folder, const char* name)
{
    return OwnedFolders::takeLock(folder, name);
}

inline bool isOwnSocket(int folder, const char* name)
{
    return OwnedFolders::isOwnSocket(folder, name);
}

} // namespace mirabo::OwnFolder
