#include "cache/verdict_cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cache/sqlite_handles.h"

namespace velbrin {

namespace {

// "VBLN": marks the file as a verdict cache, so that another program's database named by
// mistake is left alone.
constexpr int kApplicationId = 0x56424C4E;
// The layout of the tables below; a file of another layout is not used, but for the one before,
// which gains the columns it lacks (its verdicts are of older rules, and never used).
constexpr int kFormat = 2;
constexpr int kFormatBefore = 1;
constexpr const char* kUpgradeFromBefore =
    "ALTER TABLE verdicts ADD COLUMN intact INTEGER; "
    "ALTER TABLE verdicts ADD COLUMN intact_total INTEGER; "
    "ALTER TABLE verdicts ADD COLUMN intact_unit INTEGER; ";

constexpr const char* kSchema = R"SQL(
CREATE TABLE rules (
  id INTEGER PRIMARY KEY,
  version TEXT NOT NULL UNIQUE
);
CREATE TABLE verdicts (
  path BLOB NOT NULL,
  mode INTEGER NOT NULL,
  max_memory INTEGER NOT NULL,
  tested_name BLOB NOT NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  rules_id INTEGER NOT NULL,
  good INTEGER NOT NULL,
  error BLOB NOT NULL,
  detail BLOB,
  checksum INTEGER NOT NULL,
  intact INTEGER,
  intact_total INTEGER,
  intact_unit INTEGER,
  PRIMARY KEY (path, mode, max_memory, tested_name)
) WITHOUT ROWID;
)SQL";

constexpr const char* kFindSql =
    "SELECT device, inode, size, mtime_ns, ctime_ns, rules_id, good, error, detail, checksum, "
    "intact, intact_total, intact_unit FROM verdicts WHERE path = ?1 AND mode = ?2 AND max_memory "
    "= ?3 AND tested_name = ?4";
// The entries of one directory's files, and of its subdirectories' unless the caller skips them:
// the paths from "DIR/" up to "DIR0" ('0' follows '/').
constexpr const char* kDirectorySql =
    "SELECT path, tested_name, device, inode, size, mtime_ns, ctime_ns, good, error, detail, "
    "checksum, intact, intact_total, intact_unit FROM verdicts WHERE path >= ?1 AND path < ?2 AND "
    "mode = ?3 AND max_memory = ?4 AND rules_id = ?5 ORDER BY path";
constexpr const char* kStoreSql =
    "INSERT OR REPLACE INTO verdicts (path, mode, max_memory, tested_name, device, inode, size, "
    "mtime_ns, ctime_ns, rules_id, good, error, detail, checksum, intact, intact_total, "
    "intact_unit) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17)";

// The good column: 1 good, 0 damaged, 2 suspicious, 3 not checked.
int64_t GoodColumn(const StoredVerdict& verdict) {
    if (verdict.good) return 1;
    if (verdict.outcome == StoredOutcome::kSuspicious) return 2;
    if (verdict.outcome == StoredOutcome::kNotChecked) return 3;
    return 0;
}

int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<int64_t>(t.tv_nsec);
}

// The wall clock, which a test may move ahead by VELBRIN_TEST_CACHE_CLOCK_AHEAD_MS milliseconds
// so that the files it has just written count as changed long ago (kFreshChangeNs) without
// waiting for that. Read once.
int64_t WallClockNs() {
    static const int64_t kAheadNs = [] {
        const char* ahead = std::getenv("VELBRIN_TEST_CACHE_CLOCK_AHEAD_MS");
        return ahead != nullptr ? std::strtoll(ahead, nullptr, 10) * 1'000'000 : int64_t{0};
    }();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now) + kAheadNs;
}

// FNV-1a over every field of an entry, each with its length, so that an entry whose bytes
// changed under SQLite's feet (a flipped bit on disk) is not taken for a verdict.
class Checksum {
public:
    Checksum() = default;
    explicit Checksum(uint64_t state) : hash_(state) {}
    void Add(int64_t value) {
        for (int i = 0; i < 8; ++i)
            AddByte(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    }
    void Add(std::string_view bytes) {
        Add(static_cast<int64_t>(bytes.size()));
        AddBytes(bytes);
    }
    // The bytes alone, for a text whose length went in before.
    void AddBytes(std::string_view bytes) {
        for (const char c : bytes) AddByte(static_cast<uint8_t>(c));
    }
    int64_t Value() const { return static_cast<int64_t>(hash_); }
    uint64_t State() const { return hash_; }

private:
    void AddByte(uint8_t byte) {
        hash_ ^= byte;
        hash_ *= 0x100000001b3ULL;
    }
    uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// The checksum's state once an entry's path length and the first prefixSize bytes of its path
// are in: the same for every file of a directory whose path is as long, so that the lookups of
// a directory work it out once a length.
struct PathStart {
    size_t pathSize = 0;
    size_t prefixSize = 0;
    uint64_t state = 0;
};

PathStart StartPath(size_t pathSize, std::string_view prefix) {
    Checksum sum;
    sum.Add(static_cast<int64_t>(pathSize));
    sum.AddBytes(prefix);
    return {pathSize, prefix.size(), sum.State()};
}

// `start`, when given, must have been worked out from the start of key.path.
int64_t EntryChecksum(const VerdictKey& key, int64_t rulesId, const StoredVerdict& verdict,
                      const PathStart* start = nullptr) {
    Checksum sum;
    if (start != nullptr && start->pathSize == key.path.size()) {
        sum = Checksum(start->state);
        sum.AddBytes(std::string_view(key.path).substr(start->prefixSize));
    } else {
        sum.Add(key.path);
    }
    sum.Add(static_cast<int64_t>(key.mode));
    sum.Add(static_cast<int64_t>(key.maxMemory));
    sum.Add(key.testedName);
    sum.Add(static_cast<int64_t>(key.stamp.device));
    sum.Add(static_cast<int64_t>(key.stamp.inode));
    sum.Add(key.stamp.size);
    sum.Add(key.stamp.modifiedNs);
    sum.Add(key.stamp.changedNs);
    sum.Add(rulesId);
    sum.Add(GoodColumn(verdict));
    sum.Add(verdict.error);
    sum.Add(verdict.detail ? 1 : 0);
    if (verdict.detail) sum.Add(*verdict.detail);
    sum.Add(verdict.intact ? 1 : 0);
    if (verdict.intact) {
        sum.Add(static_cast<int64_t>(verdict.intact->intact));
        sum.Add(static_cast<int64_t>(verdict.intact->total));
        sum.Add(verdict.intact->unit);
    }
    return sum.Value();
}

std::string_view ColumnView(sqlite3_stmt* statement, int column) {
    const void* bytes = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (bytes == nullptr || size <= 0) return {};
    return {static_cast<const char*>(bytes), static_cast<size_t>(size)};
}

std::string ColumnBytes(sqlite3_stmt* statement, int column) {
    const void* bytes = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (bytes == nullptr || size <= 0) return {};
    return std::string(static_cast<const char*>(bytes), static_cast<size_t>(size));
}

// The intact part kept in three columns from `column` on; nothing when the first is NULL.
std::optional<StoredIntact> ColumnIntact(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    return StoredIntact{static_cast<uint64_t>(sqlite3_column_int64(statement, column)),
                        static_cast<uint64_t>(sqlite3_column_int64(statement, column + 1)),
                        static_cast<int>(sqlite3_column_int64(statement, column + 2))};
}

void BindBytes(sqlite3_stmt* statement, int index, const std::string& bytes) {
    // A zero-length blob still binds as a blob, never as NULL.
    sqlite3_bind_blob64(statement, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                        SQLITE_TRANSIENT);
}

// Whether the last process to use the file left without closing it: SQLite folds the
// write-ahead log back into the file and removes it when the last connection closes, so a log
// with content in it means a process that was killed or lost its machine, or one that has the
// file open now.
bool LeftWithoutClosing(const std::string& file) {
    struct stat st {};
    return ::stat((file + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

// Creates the folders above `file` that are missing, private to the user. Empty when all is
// well, else why not.
std::string MakeFolders(const std::string& file) {
    for (size_t slash = file.find('/', 1); slash != std::string::npos;
         slash = file.find('/', slash + 1)) {
        const std::string folder = file.substr(0, slash);
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) continue;
        if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return folder + ": " + std::generic_category().message(errno);
    }
    return {};
}

// Creates the file, private to the user, when it is missing. SQLite would create it with the
// umask's mode, and its -wal and -shm files take the mode of this one.
std::string MakePrivateFile(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? std::string() : std::generic_category().message(errno);
    // A umask may have taken bits that the user needs.
    const int changed = ::fchmod(fd, 0600);
    const int error = errno;
    ::close(fd);
    return changed == 0 ? std::string() : std::generic_category().message(error);
}

}  // namespace

bool ReadFileStamp(const std::string& path, FileStamp& stamp) {
    return ReadFileStampAt(AT_FDCWD, path.c_str(), stamp);
}

bool ReadFileStampAt(int directory, const char* name, FileStamp& stamp) {
    stamp.readAtNs = WallClockNs();
    struct stat st {};
    if (::fstatat(directory, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = static_cast<int64_t>(st.st_size);
    stamp.modifiedNs = Nanoseconds(st.st_mtim);
    stamp.changedNs = Nanoseconds(st.st_ctim);
    return true;
}

namespace {

// A connection for one thread's directory queries at a time, kept for the next: the entries of
// directories are fetched through these without the cache's mutex, so that the threads that look
// up listed directories fetch theirs at once. In WAL mode readers never wait for one another.
struct DirectoryReader {
    DirectoryReader() = default;
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;
    ~DirectoryReader() {
        directory = {};
        sqlite3_close_v2(db);
    }
    sqlite3* db = nullptr;
    SqliteStatement directory;
};

}  // namespace

struct VerdictCache::State {
    std::string file;
    CacheSettings settings;
    mutable std::mutex mutex;
    sqlite3* db = nullptr;
    SqliteStatement find;
    SqliteStatement store;
    SqliteStatement directory;
    // The readers not in use, under the mutex; closed with the cache (one taken out meanwhile
    // goes when it is given back).
    std::vector<std::unique_ptr<DirectoryReader>> readers;
    // A reader could not be had: the directories go through db from then on.
    std::atomic<bool> readersRefused{false};
    // Written under the mutex; read without it by the lookups among a directory's entries.
    std::atomic<bool> active{false};
    bool told = false;  // the trouble has been reported
    // Lookups share one read transaction, so that each costs no locking of its own; it ends
    // before every write and whenever it has lasted batchAge, so that checkpoints go on.
    std::optional<SqliteTransaction> reading;
    std::chrono::steady_clock::time_point readingSince;
    int64_t rulesId = 0;
    CacheCounters counters;
    std::atomic<size_t> foundInDirectories{0};  // counters.found's share taken without the mutex
    std::atomic<size_t> readerFetches{0};
    std::vector<std::pair<VerdictKey, StoredVerdict>> pending;
    std::chrono::steady_clock::time_point pendingSince;

    ~State() { Close(); }

    void Close() {
        readers.clear();
        if (db != nullptr) EndReading();
        find = {};
        store = {};
        directory = {};
        if (db != nullptr) sqlite3_close_v2(db);
        db = nullptr;
    }

    // Turns the cache off for good, and says why once.
    void Trouble(const std::string& reason) {
        active = false;
        pending.clear();
        Close();
        if (!told && settings.onTrouble) settings.onTrouble(reason);
        told = true;
    }

    std::string Error() const { return db != nullptr ? sqlite3_errmsg(db) : "out of memory"; }

    // Runs SQL that returns no rows; SQLite's result code.
    int Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

    // Runs a statement whose first row's first column is an integer or text; SQLite's result.
    int QueryText(const char* sql, std::string& text) {
        const SqliteStatement statement(db, sql);
        int rc = statement.Result();
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(statement);
            if (rc == SQLITE_ROW) {
                text = ColumnBytes(statement, 0);
                rc = SQLITE_OK;
            } else if (rc == SQLITE_DONE) {
                text.clear();
                rc = SQLITE_OK;
            }
        }
        return rc;
    }

    void Open() {
        if (file.empty() || file[0] != '/') {
            return Trouble("the cache file needs an absolute path");
        }
        if (std::string why = MakeFolders(file); !why.empty()) return Trouble(why);
        // Looked at before this process's own connection makes a log of its own.
        const bool leftOpen = LeftWithoutClosing(file);
        if (std::string why = MakePrivateFile(file); !why.empty()) return Trouble(why);
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            return Trouble(Error());
        }
        sqlite3_extended_result_codes(db, 0);
        if (sqlite3_db_readonly(db, "main") == 1) return Trouble("the file is read-only");
        sqlite3_busy_timeout(db, static_cast<int>(settings.busyTimeout.count()));

        // Someone else's database named by mistake is left exactly as it is. One read
        // transaction, so that a file another process is setting up is seen before or after.
        // (Trouble closes the connection, which rolls back what is begun.)
        bool outdated = false;
        {
            SqliteTransaction look(db, "BEGIN");
            if (!look.Begun()) return Trouble(Error());
            if (std::string why = CheckIdentity(nullptr, &outdated); !why.empty()) {
                return Trouble(why);
            }
            if (look.Commit() != SQLITE_OK) return Trouble(Error());
        }

        // Two processes opening a new cache at once: switching to WAL needs a moment alone with
        // the file, and SQLite answers "busy" at once instead of waiting for it.
        std::string mode;
        const auto deadline = std::chrono::steady_clock::now() + settings.busyTimeout;
        int rc = SQLITE_OK;
        while ((rc = QueryText("PRAGMA journal_mode = WAL", mode)) == SQLITE_BUSY &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (rc != SQLITE_OK) return Trouble(Error());
        // In WAL mode, NORMAL keeps every committed batch consistent; a power cut may cost the
        // last batches, which are then tested again.
        if (Exec("PRAGMA synchronous = NORMAL") != SQLITE_OK) return Trouble(Error());

        // Every page is read only when there is cause: its cost grows with the file. Otherwise a
        // truncated file shows at the first read below (SQLite compares its size with the page
        // count in its header), a damaged page when a lookup meets it, and an altered entry by
        // its checksum; none of them ever gives a verdict.
        if (settings.refresh || settings.checkWholeFile || leftOpen) {
            std::string check;
            if (QueryText("PRAGMA quick_check", check) != SQLITE_OK) return Trouble(Error());
            if (check != "ok") return Trouble("the file is damaged (" + check + ")");
        }

        // Usually the file is set up and knows these rules: a look that writes nothing, so that a
        // rescan with nothing new to store leaves the file untouched.
        bool empty = false;
        {
            SqliteTransaction look(db, "BEGIN");
            if (!look.Begun()) return Trouble(Error());
            if (std::string why = CheckIdentity(&empty, &outdated); !why.empty()) {
                return Trouble(why);
            }
            if (!empty && !outdated && (rc = FindRules()) != SQLITE_OK) return Trouble(Error());
            if (look.Commit() != SQLITE_OK) return Trouble(Error());
        }
        if (rulesId == 0 || outdated) {
            SqliteTransaction setUp(db, "BEGIN IMMEDIATE");
            if (!setUp.Begun()) return Trouble(Error());
            // Another process may have set the file up since the first look.
            if (std::string why = CheckIdentity(&empty, &outdated); !why.empty()) {
                return Trouble(why);
            }
            if (outdated) {
                const std::string upgrade = std::string(kUpgradeFromBefore) +
                                            "PRAGMA user_version = " + std::to_string(kFormat) +
                                            ";";
                if (Exec(upgrade.c_str()) != SQLITE_OK) return Trouble(Error());
                outdated = false;
            }
            if (empty) {
                const std::string schema =
                    std::string(kSchema) +
                    "PRAGMA application_id = " + std::to_string(kApplicationId) +
                    "; PRAGMA user_version = " + std::to_string(kFormat) + ";";
                if (Exec(schema.c_str()) != SQLITE_OK) return Trouble(Error());
            }
            {
                const SqliteStatement insert(db,
                                             "INSERT OR IGNORE INTO rules (version) VALUES (?1)");
                rc = insert.Result();
                if (rc == SQLITE_OK) {
                    sqlite3_bind_text(insert, 1, settings.rulesVersion.c_str(), -1,
                                      SQLITE_TRANSIENT);
                    rc = sqlite3_step(insert) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
                }
            }
            if (rc != SQLITE_OK || FindRules() != SQLITE_OK || rulesId == 0) {
                return Trouble(Error());
            }
            if (setUp.Commit() != SQLITE_OK) return Trouble(Error());
        }

        // Each prepared only when the one before was, so that Error() tells the first failure.
        for (auto [statement, sql] : {std::pair{&find, kFindSql}, std::pair{&store, kStoreSql},
                                      std::pair{&directory, kDirectorySql}}) {
            *statement = SqliteStatement(db, sql, SQLITE_PREPARE_PERSISTENT);
            if (!statement->Prepared()) return Trouble(Error());
        }
        active = true;
    }

    // Sets rulesId to the id of these rules, or 0 when the file does not know them yet.
    int FindRules() {
        const SqliteStatement select(db, "SELECT id FROM rules WHERE version = ?1");
        int rc = select.Result();
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(select, 1, settings.rulesVersion.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(select);
            rulesId = rc == SQLITE_ROW ? sqlite3_column_int64(select, 0) : 0;
            rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
        }
        return rc;
    }

    // Empty when the file is a cache of this format, or an empty database (then *empty is set);
    // else why it cannot be used.
    // A cache of the format before sets *outdated, when asked; it is then upgraded.
    std::string CheckIdentity(bool* empty = nullptr, bool* outdated = nullptr) {
        if (empty != nullptr) *empty = false;
        if (outdated != nullptr) *outdated = false;
        std::string id, format, tables;
        if (QueryText("PRAGMA application_id", id) != SQLITE_OK ||
            QueryText("PRAGMA user_version", format) != SQLITE_OK ||
            QueryText("SELECT count(*) FROM sqlite_schema", tables) != SQLITE_OK) {
            return Error();
        }
        if (tables == "0" && id == "0") {
            if (empty != nullptr) *empty = true;
            return {};
        }
        if (id != std::to_string(kApplicationId))
            return "the file is not a verdict cache of Velbrin";
        if (outdated != nullptr && format == std::to_string(kFormatBefore)) {
            *outdated = true;
            return {};
        }
        if (format != std::to_string(kFormat)) {
            return "the file is of another format (" + format + ") of the cache";
        }
        return {};
    }

    void EndReading() {
        if (!reading) return;
        sqlite3_reset(find);
        sqlite3_reset(directory);
        reading->Commit();
        reading.reset();
    }

    // Joins the read transaction that lookups share, or starts one. False on trouble.
    bool BeginReading() {
        const auto now = std::chrono::steady_clock::now();
        if (reading && now - readingSince >= settings.batchAge) EndReading();
        if (reading) return true;
        reading.emplace(db, "BEGIN");
        if (!reading->Begun()) {
            reading.reset();
            Trouble(Error());
            return false;
        }
        readingSince = now;
        return true;
    }

    // An entry's verdict as stored, and whether it fails its own checks (its checksum, the
    // good flag against the error text). Needs no lock: rulesId is fixed once the file is open.
    struct Unchecked {
        StoredVerdict verdict;
        bool damaged = false;
    };
    Unchecked Unpack(const VerdictKey& key, int64_t good, std::string error,
                     std::optional<std::string> detail, std::optional<StoredIntact> intact,
                     int64_t checksum, const PathStart* start = nullptr) const {
        Unchecked entry;
        StoredVerdict& verdict = entry.verdict;
        verdict.good = good == 1;
        if (good == 2) verdict.outcome = StoredOutcome::kSuspicious;
        if (good == 3) verdict.outcome = StoredOutcome::kNotChecked;
        verdict.error = std::move(error);
        verdict.detail = std::move(detail);
        verdict.intact = intact;
        entry.damaged = good < 0 || good > 3 || verdict.good != verdict.error.empty() ||
                        checksum != EntryChecksum(key, rulesId, verdict, start);
        return entry;
    }

    // The verdict of an entry whose stamp and rules match the key's; nothing, and the cache off,
    // when the entry is damaged.
    std::optional<StoredVerdict> Checked(Unchecked entry) {
        if (entry.damaged) {
            Trouble("an entry is damaged");
            return std::nullopt;
        }
        ++counters.found;
        return std::move(entry.verdict);
    }

    std::optional<StoredVerdict> FindLocked(const VerdictKey& key) {
        if (!BeginReading()) return std::nullopt;
        sqlite3_reset(find);
        BindBytes(find, 1, key.path);
        sqlite3_bind_int(find, 2, static_cast<int>(key.mode));
        sqlite3_bind_int64(find, 3, key.maxMemory);
        BindBytes(find, 4, key.testedName);
        const int rc = sqlite3_step(find);
        if (rc == SQLITE_DONE) {
            sqlite3_reset(find);
            return std::nullopt;
        }
        if (rc != SQLITE_ROW) {
            Trouble(Error());
            return std::nullopt;
        }
        const bool sameFile =
            static_cast<uint64_t>(sqlite3_column_int64(find, 0)) == key.stamp.device &&
            static_cast<uint64_t>(sqlite3_column_int64(find, 1)) == key.stamp.inode &&
            sqlite3_column_int64(find, 2) == key.stamp.size &&
            sqlite3_column_int64(find, 3) == key.stamp.modifiedNs &&
            sqlite3_column_int64(find, 4) == key.stamp.changedNs &&
            sqlite3_column_int64(find, 5) == rulesId;
        if (!sameFile) {
            sqlite3_reset(find);
            return std::nullopt;
        }
        const int64_t good = sqlite3_column_int64(find, 6);
        std::string error = ColumnBytes(find, 7);
        std::optional<std::string> detail;
        if (sqlite3_column_type(find, 8) != SQLITE_NULL) detail = ColumnBytes(find, 8);
        const std::optional<StoredIntact> intact = ColumnIntact(find, 10);
        const int64_t checksum = sqlite3_column_int64(find, 9);
        sqlite3_reset(find);
        return Checked(Unpack(key, good, std::move(error), std::move(detail), intact, checksum));
    }

    // Fills entries with those of the files directly in its directory whose names are in its
    // range, through `statement` (the directory query, prepared on any of the cache's
    // connections). A subdirectory's entries are skipped with a new search past them, so that
    // listing a tree reads each entry once. SQLite's result code: SQLITE_DONE when all is well
    // (entries then as found), else the entries are cleared. Needs no lock: rulesId is fixed once
    // the file is open.
    int FetchDirectory(sqlite3_stmt* statement, DirectoryEntries& entries) const {
        const std::string& prefix = entries.prefix_;
        std::string from = prefix + entries.from_;
        std::string to = prefix;
        if (entries.to_.empty()) {
            to.back() = '0';
        } else {
            to.append(entries.to_);
        }
        for (;;) {
            sqlite3_reset(statement);
            BindBytes(statement, 1, from);
            BindBytes(statement, 2, to);
            sqlite3_bind_int(statement, 3, static_cast<int>(entries.mode_));
            sqlite3_bind_int64(statement, 4, entries.maxMemory_);
            sqlite3_bind_int64(statement, 5, rulesId);
            int rc;
            bool skipped = false;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                const std::string_view path = ColumnView(statement, 0);
                // The range holds only paths that start with the prefix.
                const std::string_view name = path.substr(std::min(prefix.size(), path.size()));
                if (const size_t slash = name.find('/'); slash != std::string_view::npos) {
                    from.assign(prefix).append(name.substr(0, slash)).push_back('0');
                    skipped = true;
                    break;
                }
                if (name.empty()) continue;
                const size_t pathSize = prefix.size() + name.size();
                if (std::none_of(entries.pathStarts_.begin(), entries.pathStarts_.end(),
                                 [&](const auto& start) { return start.first == pathSize; })) {
                    entries.pathStarts_.emplace_back(pathSize, StartPath(pathSize, prefix).state);
                }
                DirectoryEntries::Entry& entry = entries.entries_.emplace_back();
                entry.name = entries.Keep(name);
                entry.testedName = entries.Keep(ColumnView(statement, 1));
                entry.stamp.device = static_cast<uint64_t>(sqlite3_column_int64(statement, 2));
                entry.stamp.inode = static_cast<uint64_t>(sqlite3_column_int64(statement, 3));
                entry.stamp.size = sqlite3_column_int64(statement, 4);
                entry.stamp.modifiedNs = sqlite3_column_int64(statement, 5);
                entry.stamp.changedNs = sqlite3_column_int64(statement, 6);
                entry.good = sqlite3_column_int64(statement, 7);
                entry.error = entries.Keep(ColumnView(statement, 8));
                if (sqlite3_column_type(statement, 9) != SQLITE_NULL) {
                    entry.detail = entries.Keep(ColumnView(statement, 9));
                }
                entry.checksum = sqlite3_column_int64(statement, 10);
                entry.intact = ColumnIntact(statement, 11);
            }
            if (skipped) continue;
            sqlite3_reset(statement);
            if (rc != SQLITE_DONE) {
                entries.entries_.clear();
                entries.texts_.clear();
                entries.pathStarts_.clear();
            }
            return rc;
        }
    }

    // FetchDirectory on this connection, in the read transaction the lookups share.
    void FindDirectoryLocked(DirectoryEntries& entries) {
        if (!BeginReading()) return;
        if (FetchDirectory(directory, entries) != SQLITE_DONE) Trouble(Error());
    }

    // A connection of its own for a thread's directory queries, or none when the file cannot be
    // opened again or is not the one opened first (another file put in its place since: these
    // rules under another id there). Needs no lock: file, settings and rulesId are fixed.
    std::unique_ptr<DirectoryReader> OpenReader() const {
        auto reader = std::make_unique<DirectoryReader>();
        // Never created here: the file and its write-ahead log are there, this process has them.
        if (sqlite3_open_v2(file.c_str(), &reader->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            return nullptr;
        }
        sqlite3_extended_result_codes(reader->db, 0);
        sqlite3_busy_timeout(reader->db, static_cast<int>(settings.busyTimeout.count()));
        {
            const SqliteStatement select(reader->db, "SELECT id FROM rules WHERE version = ?1");
            if (!select.Prepared()) return nullptr;
            sqlite3_bind_text(select, 1, settings.rulesVersion.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(select) != SQLITE_ROW || sqlite3_column_int64(select, 0) != rulesId) {
                return nullptr;
            }
        }
        reader->directory = SqliteStatement(reader->db, kDirectorySql, SQLITE_PREPARE_PERSISTENT);
        if (!reader->directory.Prepared()) return nullptr;
        return reader;
    }

    void FlushLocked() {
        if (!active || pending.empty()) return;
        EndReading();
        SqliteTransaction batch(db, "BEGIN IMMEDIATE");
        // Another process is writing still: the next batch.
        if (batch.BeginResult() == SQLITE_BUSY) return;
        if (!batch.Begun()) return Trouble(Error());
        for (const auto& [key, verdict] : pending) {
            sqlite3_reset(store);
            BindBytes(store, 1, key.path);
            sqlite3_bind_int(store, 2, static_cast<int>(key.mode));
            sqlite3_bind_int64(store, 3, key.maxMemory);
            BindBytes(store, 4, key.testedName);
            sqlite3_bind_int64(store, 5, static_cast<int64_t>(key.stamp.device));
            sqlite3_bind_int64(store, 6, static_cast<int64_t>(key.stamp.inode));
            sqlite3_bind_int64(store, 7, key.stamp.size);
            sqlite3_bind_int64(store, 8, key.stamp.modifiedNs);
            sqlite3_bind_int64(store, 9, key.stamp.changedNs);
            sqlite3_bind_int64(store, 10, rulesId);
            sqlite3_bind_int64(store, 11, GoodColumn(verdict));
            BindBytes(store, 12, verdict.error);
            if (verdict.detail) {
                BindBytes(store, 13, *verdict.detail);
            } else {
                sqlite3_bind_null(store, 13);
            }
            sqlite3_bind_int64(store, 14, EntryChecksum(key, rulesId, verdict));
            if (verdict.intact) {
                sqlite3_bind_int64(store, 15, static_cast<int64_t>(verdict.intact->intact));
                sqlite3_bind_int64(store, 16, static_cast<int64_t>(verdict.intact->total));
                sqlite3_bind_int(store, 17, verdict.intact->unit);
            } else {
                sqlite3_bind_null(store, 15);
                sqlite3_bind_null(store, 16);
                sqlite3_bind_null(store, 17);
            }
            const int rc = sqlite3_step(store);
            sqlite3_reset(store);
            if (rc != SQLITE_DONE) return Trouble(Error());
        }
        if (batch.Commit() != SQLITE_OK) return Trouble(Error());
        counters.stored += pending.size();
        pending.clear();
    }
};

VerdictCache::VerdictCache(std::string file, CacheSettings settings)
    : state_(std::make_unique<State>()) {
    state_->file = std::move(file);
    state_->settings = std::move(settings);
    state_->Open();
}

VerdictCache::~VerdictCache() {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->FlushLocked();
    // Still busy after the wait: the last verdicts are lost, and the user should know.
    if (state_->active && !state_->pending.empty()) {
        state_->Trouble("the cache stayed busy; the last " +
                        std::to_string(state_->pending.size()) + " verdicts were not stored");
    }
}

bool VerdictCache::Active() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->active;
}

std::optional<StoredVerdict> VerdictCache::Find(const VerdictKey& key) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->active || state_->settings.refresh) return std::nullopt;
    return state_->FindLocked(key);
}

DirectoryEntries VerdictCache::FindDirectory(const std::string& directory, TestMode mode,
                                             long maxMemory, size_t expected,
                                             const NameRange& names) {
    DirectoryEntries entries;
    if (directory.empty() || directory[0] != '/') return entries;
    entries.prefix_ = directory.back() == '/' ? directory : directory + "/";
    entries.from_ = names.from;
    entries.to_ = names.to;
    entries.mode_ = mode;
    entries.maxMemory_ = maxMemory;
    entries.entries_.reserve(expected);
    // Two names of a file, most of them short.
    constexpr size_t kTextBytesPerEntry = 32;
    entries.texts_.reserve(expected * kTextBytesPerEntry);
    State& s = *state_;
    std::unique_ptr<DirectoryReader> reader;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.active || s.settings.refresh) return entries;
        if (!s.readers.empty()) {
            reader = std::move(s.readers.back());
            s.readers.pop_back();
        }
    }
    if (reader == nullptr && !s.readersRefused.load()) {
        reader = s.OpenReader();
        if (reader == nullptr) s.readersRefused = true;
    }
    if (reader == nullptr) {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.active) return entries;
        s.FindDirectoryLocked(entries);
        entries.fetched_ = s.active;
    } else {
        const int rc = s.FetchDirectory(reader->directory, entries);
        ++s.readerFetches;
        const std::string why = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(reader->db);
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (rc != SQLITE_DONE && s.active) s.Trouble(why);
        entries.fetched_ = s.active;
        if (s.active) s.readers.push_back(std::move(reader));
    }
    // The query gives them in path order, which is their names' byte order; a file whose order
    // says otherwise is sorted rather than trusted, since Find searches by halves.
    const auto byName = [&entries](const DirectoryEntries::Entry& a,
                                   const DirectoryEntries::Entry& b) {
        return entries.View(a.name) < entries.View(b.name);
    };
    if (!std::is_sorted(entries.entries_.begin(), entries.entries_.end(), byName)) {
        std::stable_sort(entries.entries_.begin(), entries.entries_.end(), byName);
    }
    return entries;
}

void VerdictCache::AddReader() {
    State& s = *state_;
    if (!Active() || s.settings.refresh || s.readersRefused) return;
    std::unique_ptr<DirectoryReader> reader = s.OpenReader();
    if (reader == nullptr) {
        s.readersRefused = true;
        return;
    }
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.active) s.readers.push_back(std::move(reader));
}

bool DirectoryEntries::Covers(const VerdictKey& key) const {
    if (!fetched_ || key.mode != mode_ || key.maxMemory != maxMemory_ ||
        key.path.size() <= prefix_.size() || key.path.compare(0, prefix_.size(), prefix_) != 0 ||
        key.path.find('/', prefix_.size()) != std::string::npos) {
        return false;
    }
    const std::string_view name = std::string_view(key.path).substr(prefix_.size());
    return name >= from_ && (to_.empty() || name < to_);
}

const DirectoryEntries::Entry* DirectoryEntries::Match(const VerdictKey& key) const {
    struct ByName {
        const DirectoryEntries& entries;
        bool operator()(const Entry& entry, std::string_view name) const {
            return entries.View(entry.name) < name;
        }
        bool operator()(std::string_view name, const Entry& entry) const {
            return name < entries.View(entry.name);
        }
    };
    const auto [first, last] =
        std::equal_range(entries_.begin(), entries_.end(),
                         std::string_view(key.path).substr(prefix_.size()), ByName{*this});
    auto it = first;
    while (it != last && View(it->testedName) != key.testedName) ++it;
    return it == last ? nullptr : &*it;
}

std::optional<StoredVerdict> VerdictCache::Find(const DirectoryEntries& entries,
                                                const VerdictKey& key) {
    State& s = *state_;
    const std::string& prefix = entries.prefix_;
    if (!entries.Covers(key)) {
        const std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.active || s.settings.refresh) return std::nullopt;
        return s.FindLocked(key);
    }
    // Finding the file's entry among them and checking it takes no lock, and changes nothing in
    // them, so that several threads can look up their directories, or one, at once.
    const DirectoryEntries::Entry* match = entries.Match(key);
    if (match == nullptr) return std::nullopt;
    const DirectoryEntries::Entry& entry = *match;
    if (entry.stamp.device != key.stamp.device || entry.stamp.inode != key.stamp.inode ||
        entry.stamp.size != key.stamp.size || entry.stamp.modifiedNs != key.stamp.modifiedNs ||
        entry.stamp.changedNs != key.stamp.changedNs) {
        return std::nullopt;
    }
    // The entry's path is as long as the key's, so its length was met when they were fetched.
    PathStart start{key.path.size(), prefix.size(), 0};
    const PathStart* known = nullptr;
    for (const auto& [size, state] : entries.pathStarts_) {
        if (size == start.pathSize) {
            start.state = state;
            known = &start;
        }
    }
    std::optional<std::string> detail;
    if (entry.detail) detail.emplace(entries.View(*entry.detail));
    State::Unchecked found = s.Unpack(key, entry.good, std::string(entries.View(entry.error)),
                                      std::move(detail), entry.intact, entry.checksum, known);
    // An intact entry is told without the mutex, which a query of another thread's may hold; the
    // cache turned off by trouble on any thread gives nothing more.
    if (!found.damaged) {
        if (!s.active || s.settings.refresh) return std::nullopt;
        ++s.foundInDirectories;
        return std::move(found.verdict);
    }
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.active || s.settings.refresh) return std::nullopt;
    return s.Checked(std::move(found));
}

void VerdictCache::Store(const VerdictKey& key, const StoredVerdict& verdict) {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->active) return;
    if (key.stamp.changedNs > key.stamp.readAtNs - kFreshChangeNs) {
        ++state_->counters.tooFresh;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (state_->pending.empty()) state_->pendingSince = now;
    state_->pending.emplace_back(key, verdict);
    if (state_->pending.size() >= state_->settings.batchSize ||
        now - state_->pendingSince >= state_->settings.batchAge) {
        state_->FlushLocked();
    }
}

void VerdictCache::Flush() {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->FlushLocked();
}

size_t VerdictCache::Prune() {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    State& s = *state_;
    s.FlushLocked();
    s.EndReading();
    if (!s.active) return 0;

    struct Doomed {
        std::string path;
        int mode;
        int64_t maxMemory;
        std::string testedName;
    };
    std::vector<Doomed> doomed;
    int rc = SQLITE_OK;
    {
        const SqliteStatement all(
            s.db, "SELECT path, mode, max_memory, tested_name, rules_id FROM verdicts");
        rc = all.Result();
        std::string lastPath;
        bool lastGone = false;
        while (rc == SQLITE_OK && (rc = sqlite3_step(all)) == SQLITE_ROW) {
            std::string path = ColumnBytes(all, 0);
            // Rows come in path order: one stat serves every entry of a path.
            if (path != lastPath) {
                struct stat st {};
                lastGone = ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
                lastPath = path;
            }
            if (lastGone || sqlite3_column_int64(all, 4) != s.rulesId) {
                doomed.push_back({std::move(path), sqlite3_column_int(all, 1),
                                  sqlite3_column_int64(all, 2), ColumnBytes(all, 3)});
            }
            rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_DONE) {
        s.Trouble(s.Error());
        return 0;
    }

    const SqliteStatement remove(s.db,
                                 "DELETE FROM verdicts WHERE path = ?1 AND mode = ?2 AND "
                                 "max_memory = ?3 AND tested_name = ?4");
    if (!remove.Prepared()) {
        s.Trouble(s.Error());
        return 0;
    }
    size_t removed = 0;
    constexpr size_t kPerTransaction = 1000;
    for (size_t start = 0; start < doomed.size(); start += kPerTransaction) {
        SqliteTransaction batch(s.db, "BEGIN IMMEDIATE");
        rc = batch.BeginResult();
        size_t done = 0;
        for (size_t i = start; rc == SQLITE_OK && i < doomed.size() && i < start + kPerTransaction;
             ++i) {
            sqlite3_reset(remove);
            BindBytes(remove, 1, doomed[i].path);
            sqlite3_bind_int(remove, 2, doomed[i].mode);
            sqlite3_bind_int64(remove, 3, doomed[i].maxMemory);
            BindBytes(remove, 4, doomed[i].testedName);
            rc = sqlite3_step(remove) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
            done += static_cast<size_t>(sqlite3_changes(s.db));
        }
        sqlite3_reset(remove);
        if (rc == SQLITE_OK) rc = batch.Commit();
        if (rc != SQLITE_OK) {
            s.Trouble(s.Error());
            return removed;
        }
        removed += done;
    }
    if (s.active) {
        const std::string unused =
            "DELETE FROM rules WHERE id NOT IN (SELECT DISTINCT rules_id FROM verdicts) AND id "
            "!= " +
            std::to_string(s.rulesId);
        s.Exec(unused.c_str());
    }
    return removed;
}

CacheCounters VerdictCache::Counters() const {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    CacheCounters counters = state_->counters;
    counters.found += state_->foundInDirectories;
    counters.readerFetches = state_->readerFetches;
    return counters;
}

std::string VerdictCache::DefaultFile() {
    // Relative values of XDG_CACHE_HOME are to be ignored.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/velbrin/verdicts.sqlite";
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
        home = env;
    } else {
        // getpwuid_r, not getpwuid: the library may be used from several threads.
        passwd entry{};
        passwd* user = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &user) != 0 ||
            user == nullptr || user->pw_dir == nullptr || user->pw_dir[0] != '/') {
            return {};
        }
        home = user->pw_dir;
    }
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? std::string() : home) + "/.cache/velbrin/verdicts.sqlite";
}

}  // namespace velbrin
