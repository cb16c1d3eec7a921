#pragma once

#include <string>
#include <string_view>

#include "core/FileList.h"

// What makes a list value work for players' updaters: names that reach their file on a web
// server, values without stray bytes, folders in one canonical form.
namespace publish {

// The installed version's file (kVersionFilePath) as a list names it.
inline constexpr char kVersionFileName[] = "cver.txt";
inline constexpr char kVersionFileFolder[] = "data/";

// Why a request for `name` in the server folder does not reach the file of exactly that name on a
// server that percent-decodes request paths; empty when it does. The request is built as the
// updater builds it (net::RequestURL).
std::string UrlProblem(std::string_view name);

// The first stray byte of a name or folder line (a UTF-8 byte order mark, a control byte, or a
// blank at either end), described; empty when there is none. Such bytes are legal in file names but are slips
// in a list.
std::string StrayByteProblem(std::string_view value);

// The same for a version line, where only printable ASCII belongs.
std::string VersionStrayByteProblem(std::string_view version);

// A local folder ("/" or "\" separated, as LocalDirectory gives it) as "a/b/": one "/" between
// components, "." components dropped, "" for the installation folder.
std::string CanonicalFolder(std::string_view folder);

// The folder that holds canonical folder `folder` ("" for a top-level one).
std::string ParentFolder(std::string_view folder);

// The canonical folder that a local path's file is saved in.
std::string FolderOfPath(std::string_view localPath);

// Compares as a person reads versions: runs of digits by their number, the rest byte by byte.
// Negative, zero or positive.
int CompareAsRead(std::string_view a, std::string_view b);

}  // namespace publish
