#include "check/parallel_scan.h"

#include "base/errors.h"

namespace velbrin {

ParallelScan::ParallelScan(const IScanList& list, bool oneLine, ITextBox& results,
                           Settings settings)
    : oneLine_(oneLine),
      results_(results),
      makeChecker_(std::move(settings.makeChecker)),
      test_(std::move(settings.test)),
      tested_(std::move(settings.tested)),
      recorded_(std::move(settings.recorded)) {
    results_.Clear();
    const int count = list.Count();
    // The list, its selection and the one-line option stay as they are until the summary, so
    // they are read once, here.
    const bool all = list.SelectedCount() == 0;
    for (int i = 0; i < count; ++i) {
        if (all || list.Selected(i)) names_.push_back(list.Item(i));
    }
    if (!makeChecker_) {
        makeChecker_ = [](TPicture& holder) { return std::make_unique<CoreFileChecker>(holder); };
    }
    const int workers = settings.workers > 0 ? settings.workers : ProcessorCount();
    pool_ = std::make_unique<OrderedPool>(
        names_.size(), workers,
        [this](size_t index) {
            FileVerdict verdict = test_ ? test_(index) : FileVerdict{};
            if (!test_) Test(index, verdict);
            if (tested_) tested_(index, verdict);
            return verdict;
        },
        std::move(settings.wake));
}

ParallelScan::~ParallelScan() { pool_.reset(); }

void ParallelScan::Test(size_t index, FileVerdict& verdict) {
    TPicture holder;
    try {
        const std::unique_ptr<IFileChecker> checker = makeChecker_(holder);
        TestListedFile(names_[index], *checker);
    } catch (...) {
        // Whatever went wrong, the file is bad; what the error knows is kept for a report.
        verdict = VerdictOf(std::current_exception());
    }
    // Of the files whose load succeeded, the one latest in the list leaves its picture behind.
    if (holder.Graphic() != nullptr) {
        std::lock_guard lock(pictureMutex_);
        if (index + 1 > pictureIndex_) {
            pictureIndex_ = index + 1;
            picture_ = std::move(holder);
        }
    }
}

bool ParallelScan::Pump(std::chrono::milliseconds wait) {
    for (auto& [index, verdict] : pool_->Take(wait)) {
        if (verdict.good) {
            ++counts_.good;
        } else {
            ++counts_.failed;
            RecordFailedName(results_, oneLine_, names_[index]);
        }
        counts_.tested = counts_.good + counts_.failed;
        if (recorded_) recorded_(index, verdict);
    }
    return pool_->Done();
}

void ParallelScan::Cancel() { pool_->Cancel(); }

bool ParallelScan::Ended() const { return pool_->Done(); }

std::string ParallelScan::NextName() const {
    const size_t taken = pool_->Taken();
    return taken < pool_->End() ? names_[taken] : std::string();
}

void ParallelScan::TakeLastPicture(TPicture& holder) {
    std::lock_guard lock(pictureMutex_);
    // Every file handed out is recorded, a cancel or not, so the picture kept always belongs to
    // a recorded file.
    if (pictureIndex_ != 0) holder = std::move(picture_);
    pictureIndex_ = 0;
}

ScanCounts ParallelBadImageScan(const IScanList& list, bool oneLine, ITextBox& results,
                                IMessageSink& messages, ParallelScan::Settings settings,
                                TPicture* holder) {
    ParallelScan scan(list, oneLine, results, std::move(settings));
    while (!scan.Pump(std::chrono::milliseconds(200))) {
    }
    if (holder != nullptr) scan.TakeLastPicture(*holder);
    const ScanCounts counts = scan.Counts();
    messages.Show(ScanSummaryText(counts.good, counts.failed, counts.tested));
    return counts;
}

}  // namespace velbrin
