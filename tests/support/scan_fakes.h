#pragma once
// Stand-ins for what the bad-image scan reads and tells: a list of names with a selection, and a
// Message box that keeps what it was shown.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/scan.h"
#include "check/scan_list.h"

namespace velbrin::testing {

class FakeList : public IScanList {
public:
    explicit FakeList(std::vector<std::string> items, std::set<int> selected = {})
        : items_(std::move(items)), selected_(std::move(selected)) {}
    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Item(int i) const override { return items_.at(static_cast<size_t>(i)); }
    bool Selected(int i) const override { return selected_.count(i) > 0; }
    int SelectedCount() const override { return static_cast<int>(selected_.size()); }

private:
    std::vector<std::string> items_;
    std::set<int> selected_;
};

class FakeMessages : public IMessageSink {
public:
    void Show(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

}  // namespace velbrin::testing
