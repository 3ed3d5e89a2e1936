// What klhost reads and where it writes, as paths: names and extensions,
// the image files of folders, output folders, and standard input and
// output through a private scratch folder.
#pragma once

#include <string>
#include <vector>

namespace klhost {

// The extension of a path's file name, without the dot; empty without one.
std::string extensionOf(const std::string& path);
std::string lowerCase(std::string text);
// The folder of a path: "." for a bare name, "/" for a file at the root.
std::string folderOf(const std::string& path);
// A name ending in .jpg, .jpeg, .png, .tif or .tiff, in any case.
bool isImageName(const std::string& name);

// The path from the root (links resolved), or the path itself when it
// cannot be resolved.
std::string absolutePath(const std::string& path);

bool isFolder(const std::string& path);
bool isFile(const std::string& path);
// Anything there, a dangling link too.
bool exists(const std::string& path);

// One file to filter: where it is, how the user named it and, below the
// output folder, the subfolder its result goes to (for walked folders).
struct Found {
    std::string path, label, subfolder;
};

// The image files of a folder, by name; hidden files and folders are left
// out (temporary files of runs in progress among them).
void walk(const std::string& folder, const std::string& subfolder, bool recursive, std::vector<Found>* found);

// The folder and those above it, with the permissions a new file's folder
// gets; false when it is no folder afterwards.
bool makeOutputFolders(const std::string& path);

// A private folder for standard input and output, removed with what it holds.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // Empty when it could not be made.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Everything from one descriptor to another; false on a failure.
bool copyStream(int from, int to);
// Standard input into a new file at path.
bool saveStandardInput(const std::string& path);
// The file at path onto standard output.
bool writeStandardOutput(const std::string& path);

}  // namespace klhost
