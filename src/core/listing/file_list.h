#pragma once
// The File list: the plain files of the working directory that match a mask of ";"-separated
// wildcard patterns, sorted without regard to letter case, with a selection and a current item.
// Reading the directory keeps the process's current directory on the working directory.
//
// On Linux a plain file is a regular file, or a symbolic link that leads to one, whose name does
// not begin with "." (such names are hidden); FIFOs, sockets, devices, directories and dangling
// links are left out. Names are kept as the exact bytes the directory holds.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "check/scan_list.h"
#include "listing/mask.h"

namespace velbrin {

class FileList : public IScanList {
public:
    // The mask the window's list starts with.
    static constexpr const char* kResourceMask = "*.bmp;*.gif;*.jpeg;*.jpg";
    // The most items a list can hold: counts are 32-bit signed integers.
    static constexpr int kMaxItems = std::numeric_limits<int32_t>::max();

    // The working directory becomes the process's current directory (EInOutError when that
    // cannot be read); nothing is read until CreateHandle().
    explicit FileList(std::string mask = kResourceMask);

    // The list's system window comes into being: the first directory reading (it may raise what
    // ReadDirectory raises). Later changes of mask or working directory read the directory again
    // only once this has happened.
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
    // The working directory and the selected name joined by "/" (no second "/" after the root);
    // empty without a selected name.
    std::string SelectedPath() const;
    // Makes the item named name current; the selection does not change. An item whose text is
    // name byte for byte is preferred; otherwise the first whose text equals name without regard
    // to letter case. Nothing happens when no item matches, nor when no item matches exactly and
    // name equals the selected name without regard to letter case.
    void MakeCurrent(const std::string& name);

    const std::string& Mask() const { return mask_; }
    const std::string& WorkingDirectory() const { return workingDirectory_; }
    // No reading when mask equals the present one exactly, letter case included. Otherwise the
    // mask changes first and the directory is read again (once the handle exists), so a failed
    // reading leaves the new mask in place.
    void SetMask(const std::string& mask);
    // No change when dir is the present working directory by SameNameIgnoringCase. A relative dir
    // is taken from the working directory. Raises EInOutError when the system refuses the change
    // (the working directory and the items stay as they were). The working directory becomes the
    // process's current directory as the system reports it, and is read (once the handle exists).
    // Afterwards, successful or not, the process's current directory is the working directory as
    // long as that exists.
    void SetWorkingDirectory(const std::string& dir);

    // Reads the directory now: changes to the working directory (EInOutError on refusal, items
    // kept), then lists every plain file matching a pattern of the mask, each name at its sorted
    // place, a name matching two patterns twice. A name the list cannot take (no memory, or
    // ItemLimit() reached) ends the reading with EListError "Unable to insert a line"; the items
    // found so far stay.
    void ReadDirectory();

    // The most items a reading takes before it stops with "Unable to insert a line". kMaxItems
    // unless lowered (tests lower it to see a refused insert without two billion files).
    int ItemLimit() const { return itemLimit_; }
    void SetItemLimit(int limit);

    // Told of every change made through this class, so that a view can follow the model:
    // the items replaced by a reading (selection and current item gone with them; also after a
    // reading that stopped part-way), one item's selected flag changed, the current item changed.
    // A call that changes nothing (setting a flag to the value it has) tells nothing. Unset
    // callbacks are skipped.
    struct Listener {
        std::function<void()> itemsReset;
        std::function<void(int index)> selectionChanged;
        std::function<void(int index)> currentChanged;
    };
    Listener listener;

private:
    struct Entry {
        std::string text;
        bool selected = false;
    };

    void CheckIndex(int index) const;
    void CollectItems();
    void FinishReading();
    void ChangeCurrent(int index);

    std::string mask_;
    std::string workingDirectory_;
    std::vector<Entry> items_;
    int selectedCount_ = 0;
    int current_ = -1;
    int itemLimit_ = kMaxItems;
    bool handleAllocated_ = false;
};

// The names a FileList with `mask` holds once it has read the directory `dirFd` refers to, in its
// order, by the same rules (plain files only, hidden ones left out, a name matching two patterns
// twice, the same EListError past itemLimit), without the process's current directory: a
// pattern's directory part is taken from dirFd. For listings outside the window, which must
// leave the current directory alone.
std::vector<std::string> ListPlainFiles(int dirFd, const std::string& mask,
                                        int itemLimit = FileList::kMaxItems);

// What one reading of a directory gives a recursive listing.
struct FilesAndSubdirectories {
    std::vector<std::string> files;  // as ListPlainFiles gives them
    // As platform::ForEachPlainFileAndSubdirectory gives them, in the File list's name order.
    std::vector<std::string> subdirectories;
    // The errno that left the subdirectories unread or read only in part (0: none); the files
    // stand as ListPlainFiles would give them.
    int subdirectoryError = 0;
};

// ListPlainFiles and, with withSubdirectories, the subdirectories of the same directory (in the
// File list's name order), from a single reading of it however many patterns the mask has.
FilesAndSubdirectories ListFilesAndSubdirectories(int dirFd, const std::string& mask,
                                                  bool withSubdirectories,
                                                  int itemLimit = FileList::kMaxItems);

// Whether two path texts count as the same name: equal without regard to ASCII letter case,
// unless they differ in letter case and name two distinct existing entries (on Linux /x/Pics and
// /x/pics can both exist, and then they are not the same).
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace velbrin
