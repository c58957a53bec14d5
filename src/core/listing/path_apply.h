#pragma once
// Path application: what "Change Directory/Mask" does with the text of the directory box.

#include <functional>
#include <string>

#include "listing/file_list.h"

namespace velbrin {

// Seams for tests of path application.
struct PathApplyHooks {
    // Runs after the typed path has been taken apart, before the working directory is set.
    std::function<void()> afterSplitting;
};

// Applies a typed path to the File list: a directory, a directory and a pattern, a pattern alone,
// or a file (its directory becomes the working directory, the file the current item, and, when
// it is not selected, its name the mask). "/" is the only separator and "/" the root; a relative
// path is taken from the working directory; a path in brackets ("[sub]") is the path inside them;
// a backslash is an ordinary character. Nothing happens when typed is empty or is the selected
// path (SameNameIgnoringCase). The process's current directory is set back where it was once the
// path has been taken apart, failures included, when that still exists. Raises EInOutError when a
// directory of the path cannot be entered (the working directory then stays as it was), and
// EInvalidFileName "Invalid file name - <typed>" when the named file vanished meanwhile.
void ApplyPath(FileList& list, const std::string& typed, const PathApplyHooks& hooks = {});

}  // namespace velbrin
