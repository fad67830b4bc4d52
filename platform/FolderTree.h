// Writing below one root folder by relative names. Every folder on the way is opened inside the
// one above it and never through a symbolic link: a link anywhere below the root fails the step
// (ELOOP or ENOTDIR) instead of leading elsewhere, whatever the file system holds or comes to hold
// meanwhile. The folders of the last path stay open, so that names in one folder, or in folders
// next to each other, cost no lookups of the folders above them.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace plat {

class FolderTree {
public:
    // Folder names below the root, outermost first (program text); a call uses the first count.
    using Parts = std::vector<std::string>;

    // root: a folder (program text) taken as the system resolves it, made with its missing
    // parents only when a folder below it is to be made.
    explicit FolderTree(std::string root);
    ~FolderTree();
    FolderTree(const FolderTree&) = delete;
    FolderTree& operator=(const FolderTree&) = delete;

    // The folder parts[0..count) with each missing part made. False (err set) when a part cannot
    // be made or opened, or is no folder. made, when given, receives the count of parts of each
    // folder this call made itself (one that existed already, or that another made meanwhile, is
    // not among them).
    bool MakeFolders(const Parts& parts, size_t count, int* err = nullptr, std::vector<size_t>* made = nullptr);
    // True when one of parts[0..count) that exists is a symbolic link.
    bool LinkOnTheWay(const Parts& parts, size_t count);
    // True when the existing folder parts[0..count) holds an entry of that name (a link counts as
    // itself).
    bool Exists(const Parts& parts, size_t count, const std::string& name);
    // Creates a new empty file for writing in binary mode, without a buffer of its own, in the
    // existing folder parts[0..count), under a name of the form ".~part-XXXXXX" that no entry has:
    // created exclusively, retried with other names. tempName receives the name. Null (err set)
    // when it cannot be created.
    FILE* CreateTemp(const Parts& parts, size_t count, std::string& tempName, int* err = nullptr);
    // Renames from to to inside the folder parts[0..count); an entry named to is replaced (a link
    // itself, never what it points to).
    bool Rename(const Parts& parts, size_t count, const std::string& from, const std::string& to, int* err = nullptr);
    // As Rename, but an entry named to is never replaced: false with err EEXIST then.
    bool RenameNoReplace(const Parts& parts, size_t count, const std::string& from, const std::string& to,
                         int* err = nullptr);
    // Removes the file of that name in the folder parts[0..count).
    bool Remove(const Parts& parts, size_t count, const std::string& name);

private:
    // The descriptor of the folder parts[0..count) (made when make is set), or -1 with err set.
    int OpenFolder(const Parts& parts, size_t count, bool make, int* err, std::vector<size_t>* made = nullptr);
    int OpenRoot(bool make, int* err);
    // Closes the open folders from depth on.
    void CloseFrom(size_t depth);

    std::string root_;
    int rootFd_ = -1;
    std::vector<std::pair<std::string, int>> open_; // the folders of the last path, outermost first
    std::mt19937_64 names_;
};

} // namespace plat
