#pragma once
// The File list: the plain files of the working directory that match a mask of ";"-separated
// wildcard patterns, sorted without regard to letter case, with a selection and a current item.
// Reading the directory keeps the process's current directory on the working directory.

#include <functional>
#include <string>
#include <vector>

#include "scan.h"

namespace velbrin {

class FileList : public IScanList {
public:
    // The mask the window's list starts with.
    static constexpr const char* kResourceMask = "*.bmp;*.gif;*.jpeg;*.jpg";

    // The working directory becomes the process's current directory; nothing is read until
    // CreateHandle().
    explicit FileList(std::string mask = kResourceMask);

    // The list's system window comes into being: the first directory reading. Later changes of
    // mask or working directory read the directory again only once this has happened.
    void CreateHandle();
    bool HandleAllocated() const { return handleAllocated_; }

    // IScanList. Item, Selected and SetSelected raise EListError "List index out of bounds (%d)"
    // for an index outside the items.
    int Count() const override;
    std::string Item(int index) const override;
    bool Selected(int index) const override;
    int SelectedCount() const override;
    void SetSelected(int index, bool selected);

    // The item with the focus rectangle, or -1. SetCurrentItem is for the widget's keyboard and
    // mouse handling; an index outside the items makes it -1.
    int CurrentItem() const { return current_; }
    void SetCurrentItem(int index);

    // The current item's text when it is selected, else empty.
    std::string SelectedName() const;
    // The working directory and the selected name joined by "/"; empty without a selected name.
    std::string SelectedPath() const;
    // Makes the item whose text equals name (without regard to case) current, unless name
    // already equals the selected name; the selection does not change.
    void MakeCurrent(const std::string& name);

    const std::string& Mask() const { return mask_; }
    const std::string& WorkingDirectory() const { return workingDirectory_; }
    // No reading when mask equals the present one exactly.
    void SetMask(const std::string& mask);
    // No reading when dir equals the present working directory without regard to case. A
    // relative dir is taken from the working directory. Raises EInOutError on refusal.
    void SetWorkingDirectory(const std::string& dir);

    // Reads the directory now: changes to the working directory (EInOutError on refusal, items
    // kept), then lists every plain file matching a pattern of the mask.
    void ReadDirectory();

    // Told of every change made through this class, so that a view can follow the model:
    // the items replaced by a reading (selection and current item gone with them), one item's
    // selected flag set, the current item changed. Unset callbacks are skipped.
    struct Listener {
        std::function<void()> itemsReset;
        std::function<void(int index)> selectionChanged;
        std::function<void(int index)> currentChanged;
    };
    Listener listener;

private:
    std::string mask_;
    std::string workingDirectory_;
    std::vector<std::string> items_;
    std::vector<bool> selected_;
    int selectedCount_ = 0;
    int current_ = -1;
    bool handleAllocated_ = false;
};

// The patterns of a mask: split at every ";", nothing trimmed.
std::vector<std::string> SplitMask(const std::string& mask);
// Whether name matches a wildcard pattern ("*" any run, "?" any one character), without regard
// to ASCII letter case.
bool MatchesPattern(const std::string& pattern, const std::string& name);

// Applies a typed path to the File list: a directory, a directory and a pattern, a pattern alone,
// or a file (its directory becomes the working directory and its name the mask). The process's
// current directory is set back to where it was at the end, failures included, when that still
// exists. Raises EInOutError or EInvalidFileName ("Invalid file name - %s").
void ApplyPath(FileList& list, const std::string& typed);

}  // namespace velbrin
