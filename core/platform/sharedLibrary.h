// Loading shared libraries at run time. Every dynamic load of the library goes through here.
#pragma once

#include <string>

namespace vc::platform {

// Resolves every symbol at once and keeps them local to the loaded object, so two files with the
// same entry points (a vendor library and its copies) never bind to each other's symbols. A bare
// file name is searched the way the system searches for libraries. Null when the file cannot be
// loaded; error then receives the loader's text.
void* openSharedLibrary(const std::string& path, std::string* error = nullptr) noexcept;
void* sharedLibrarySymbol(void* library, const char* name) noexcept;
void closeSharedLibrary(void* library) noexcept;

bool fileExists(const std::string& path) noexcept;

// Leaves at target a file identical to source, in a folder that only this user can write.
// Missing folders are made private (owner only); an existing folder must belong to this user
// and loses any write permission of others. A target that already holds the same bytes is kept,
// since a running process may have it loaded; otherwise the copy is written beside it and renamed
// over it, so a reader never sees a partial file. Throws std::system_error or
// std::runtime_error naming the path that failed.
void makePrivateCopy(const std::string& source, const std::string& target);

}  // namespace vc::platform
