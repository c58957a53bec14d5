#pragma once
// The window's commands as rules over the File list and the Hidden picture holder, so that the
// window's handlers only read their boxes, call one of these and show what it answers.

#include <optional>
#include <string>

#include "check/picture_holder.h"
#include "listing/file_list.h"
#include "listing/path_apply.h"

namespace velbrin {

// "Change Directory/Mask": the mask box's text becomes the list's mask first, then the directory
// box's text is applied as a path. With an empty directory box nothing is applied and the box is
// to show the working directory: that text is returned. Otherwise the box keeps the text that was
// applied, relative or not, and nothing is returned. Raises what SetMask and ApplyPath raise
// (after a failed ApplyPath the new mask stays).
std::optional<std::string> ChangeDirectoryMask(FileList& list, const std::string& maskBox,
                                               const std::string& directoryBox,
                                               const PathApplyHooks& hooks = {});

// "All" (selected true) and "None" (false): every item's selected flag, one item after another.
void SelectEveryItem(FileList& list, bool selected);

// The double-click's two answers.
inline constexpr const char* kImageLooksGood = "This image appears to be good";
inline constexpr const char* kImageNotLoaded = "This image could not be loaded.";

// A double-click on the File list: the current item, by its name as listed with its letter case
// untouched, is loaded into holder (the completeness test is not run). Returns the answer to
// show, or nothing when there is no current item. Never raises.
std::optional<std::string> OpenCurrentItem(const FileList& list, TPicture& holder);

}  // namespace velbrin
