/*
 * Turns the window's commands into calls on the File list and the picture holder, handing back
 * text where there is something to show.
 */
#include "listing/window_commands.h"

namespace velbrin {

std::optional<std::string> ChangeDirectoryMask(FileList& list, const std::string& maskBox,
                                               const std::string& directoryBox,
                                               const PathApplyHooks& hooks) {
    // The mask is set first because a path with a pattern brings its own mask, which this call
    // would otherwise overwrite.
    list.SetMask(maskBox);
    if (directoryBox.empty()) return list.WorkingDirectory();
    ApplyPath(list, directoryBox, hooks);
    return std::nullopt;
}

void SelectEveryItem(FileList& list, bool selected) {
    const int count = list.Count();
    for (int i = 0; i < count; ++i) list.SetSelected(i, selected);
}

std::optional<std::string> OpenCurrentItem(const FileList& list, TPicture& holder) {
    const int current = list.CurrentItem();
    if (current == -1) return std::nullopt;
    try {
        // TestTarget runs inside the try too, so its failure also counts as not loaded.
        holder.LoadFromFile(TestTarget(list.Item(current)));
        return kImageLooksGood;
    } catch (...) {
        // Whatever went wrong, the picture did not load.
        return kImageNotLoaded;
    }
}

}  // namespace velbrin
