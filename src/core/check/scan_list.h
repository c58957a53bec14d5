#pragma once
// What the bad-image scan reads of a list of files: the File list, or any other list.

#include <string>

namespace velbrin {

// What the scan reads of the File list.
class IScanList {
public:
    virtual ~IScanList() = default;
    virtual int Count() const = 0;
    virtual std::string Item(int index) const = 0;
    virtual bool Selected(int index) const = 0;
    virtual int SelectedCount() const = 0;
};

}  // namespace velbrin
