// Path application on any typed text, against a File list in a small directory tree made for the
// purpose. Absolute paths are taken inside that tree and at most one ".." is let through, so the
// run stays there (path application only enters and lists directories; it never writes).
// A first byte "!" selects the first item beforehand, for the selected-path shortcut.
//
// Beside crashes, the checks are the File list's promises: afterwards the process's current
// directory is the working directory; a typed path that cannot be entered changes neither the
// working directory nor the mask; a pattern alone becomes the mask and changes nothing else.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/errors.h"
#include "base/platform.h"
#include "fuzz_target.h"
#include "listing/path_apply.h"

namespace {

namespace fs = std::filesystem;

class Sandbox {
public:
    Sandbox() {
        std::string pattern = (fs::temp_directory_path() / "velbrin-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        root_ = fs::canonical(pattern).string();
        home_ = fs::current_path().string();
        work_ = root_ + "/work";
        for (const char* dir : {"work/sub/sub", "work/[br]", "work/sp ace", "work/Pics",
                                "work/pics", "work/x.jpg.d", "other"}) {
            fs::create_directories(root_ + "/" + dir);
        }
        for (const char* file :
             {"work/a.jpg", "work/B.JPG", "work/c.bmp", "work/x*y.jpg", "work/back\\slash.jpg",
              "work/[br].jpg", "work/.hidden.jpg", "work/sub/d.jpg", "work/[br]/e.jpg",
              "work/Pics/p.jpg", "other/f.jpg"}) {
            std::ofstream(root_ + "/" + file) << "x";
        }
        fs::create_directory_symlink("sub", work_ + "/link");
        fs::create_symlink("nowhere", work_ + "/dangling.jpg");
    }
    ~Sandbox() {
        ::chdir("/");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::string& root() const { return root_; }
    const std::string& work() const { return work_; }
    // Where the fuzzer runs from: its corpus paths may be relative to it.
    const std::string& home() const { return home_; }

private:
    std::string root_;
    std::string home_;
    std::string work_;
};

Sandbox& TheSandbox() {
    static Sandbox sandbox;
    return sandbox;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Sandbox& sandbox = TheSandbox();
    std::string typed(reinterpret_cast<const char*>(data), size);
    // A directory box holds no 0 byte; and the run stays in the tree.
    if (typed.find('\0') != std::string::npos || Count(typed, "..") > 1) return 0;
    const bool select = !typed.empty() && typed[0] == '!';
    if (select) typed.erase(0, 1);
    if (!typed.empty() && typed[0] == '/') typed = sandbox.root() + typed;
    if (typed.size() >= 2 && typed[0] == '[' && typed[1] == '/')
        typed = "[" + sandbox.root() + typed.substr(1);

    FUZZ_CHECK(::chdir(sandbox.work().c_str()) == 0);
    velbrin::FileList list("*.jpg;*.bmp");
    list.CreateHandle();
    if (select && list.Count() > 0) {
        list.SetSelected(0, true);
        list.SetCurrentItem(0);
    }
    const std::string directoryBefore = list.WorkingDirectory();
    const std::string maskBefore = list.Mask();
    bool refused = false;
    try {
        velbrin::ApplyPath(list, typed);
    } catch (const velbrin::EInOutError&) {
        refused = true;
    } catch (const velbrin::EInvalidFileName&) {
        FUZZ_CHECK(false);  // nothing in the tree vanishes between the split and the end
    }
    FUZZ_CHECK(velbrin::platform::CurrentDirectory() == list.WorkingDirectory());
    if (refused) {
        FUZZ_CHECK(list.WorkingDirectory() == directoryBefore);
        FUZZ_CHECK(list.Mask() == maskBefore);
    }
    std::string inner = typed;
    if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']')
        inner = inner.substr(1, inner.size() - 2);
    if (!refused && inner.find('/') == std::string::npos &&
        inner.find_first_of("*?") != std::string::npos) {
        FUZZ_CHECK(list.Mask() == inner);
        FUZZ_CHECK(list.WorkingDirectory() == directoryBefore);
    }
    FUZZ_CHECK(::chdir(sandbox.home().c_str()) == 0);
    return 0;
}
