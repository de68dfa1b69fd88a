// SPDX-License-Identifier: Apache-2.0
// A file replaced whole: readers see the old contents or the new, the new
// file has its mode whatever the umask, a symbolic link is followed to a
// regular file or refused, and a failure or a signal leaves the old file
// or the new one and no temporary file behind.

#include "atomic_file.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/atomic-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string contents(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The names in the directory, sorted.
    std::string listing() const {
        std::set<std::string> names;
        for (const fs::directory_entry &e : fs::directory_iterator(dir_))
            names.insert(e.path().filename());
        std::string all;
        for (const std::string &n : names)
            all += n + " ";
        return all;
    }

    std::string dir_;
};

TEST_F(AtomicFile, Replace_NewContentsWithTheModeWhateverTheUmask) {
    const std::string path = dir_ + "/smartfan.prom";
    std::ofstream(path) << "old";
    chmod(path.c_str(), 0600);
    mode_t saved = umask(077);
    std::string why = atomic_file::replace(path, "new\n", 0644);
    umask(saved);
    EXPECT_EQ(why, "");
    EXPECT_EQ(contents(path), "new\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(listing(), "smartfan.prom ");

    EXPECT_EQ(atomic_file::replace(dir_ + "/new.prom", "", 0644), "");  // made when missing
    EXPECT_EQ(contents(dir_ + "/new.prom"), "");
}

// What cannot be replaced is named, left as it was, and nothing is left
// beside it; a device or a FIFO is never opened.
TEST_F(AtomicFile, CannotReplace_WhyAndNothingChanged) {
    const std::string previous = dir_ + "/previous.prom";
    std::ofstream(previous) << "kept";
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir_ + "/sub");
    struct Case {
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {dir_ + "/missing/x.prom", "No such file or directory"},
        {dir_ + "/sub", "not a regular file"},
        {fifo, "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir_ + "/sub/", "not a file name"},
        {"", "not a file name"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(atomic_file::replace(c.path, "new", 0644), c.why) << c.path;
    EXPECT_EQ(contents(previous), "kept");
    EXPECT_EQ(listing(), "fifo previous.prom sub ");
    EXPECT_TRUE(fs::is_empty(dir_ + "/sub"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// A symbolic link is followed to the file it names, which is replaced whole,
// the link kept; a link that leads to no regular file, that loops, or that
// another user planted is refused with the reason and left as it was.
TEST_F(AtomicFile, SymbolicLink_FollowedToARegularFileOrRefused) {
    fs::create_directory(dir_ + "/sub");
    fs::create_directory(dir_ + "/textfile");
    std::ofstream(dir_ + "/sub/target") << "old";
    chmod((dir_ + "/sub/target").c_str(), 0600);
    struct Case {
        std::string link;
        std::string to;      // what the link holds
        std::string why;     // "" when followed
        std::string target;  // the file then replaced
    };
    const std::string lk = dir_ + "/textfile/";
    std::vector<Case> cases = {
        {lk + "absolute.prom", dir_ + "/sub/target", "", dir_ + "/sub/target"},
        {lk + "relative.prom", "../sub/../sub/target", "", dir_ + "/sub/target"},
        {lk + "chain.prom", "absolute.prom", "", dir_ + "/sub/target"},
        {lk + "new.prom", "../sub/new", "", dir_ + "/sub/new"},
        {lk + "null.prom", "/dev/null", "it links to /dev/null, which is not a regular file", ""},
        {lk + "dir.prom", "../sub", "it links to " + lk + "../sub, which is not a regular file",
         ""},
        {lk + "slash.prom", "../sub/", "it links to " + lk + "../sub/, which is not a regular file",
         ""},
        {lk + "nowhere.prom", "../missing/x", "No such file or directory", ""},
        {lk + "loop.prom", "loop.prom", "Too many levels of symbolic links", ""},
    };
    if (geteuid() == 0)  // only root can give a link to another user
        cases.push_back({lk + "planted.prom", dir_ + "/sub/target",
                         "it is a symbolic link of user 12345, not followed", ""});
    for (const Case &c : cases)
        fs::create_symlink(c.to, c.link);
    if (geteuid() == 0) {
        ASSERT_EQ(lchown((lk + "planted.prom").c_str(), 12345, 12345), 0);
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(atomic_file::replace(c.link, "new " + c.link, 0644), c.why);
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link), c.to);
        if (c.why.empty()) {
            EXPECT_EQ(contents(c.target), "new " + c.link);
            struct stat st {};
            ASSERT_EQ(stat(c.target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
    }
    EXPECT_EQ(contents(dir_ + "/sub/target"), "new " + lk + "chain.prom");
    // Nothing left beside the links or the files they name.
    EXPECT_EQ(listing(), "sub textfile ");
    std::set<std::string> sub;
    for (const fs::directory_entry &e : fs::directory_iterator(dir_ + "/sub"))
        sub.insert(e.path().filename());
    EXPECT_EQ(sub, (std::set<std::string>{"new", "target"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/textfile"), {}),
              static_cast<long>(cases.size()));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// MODE_AS_OPEN: a new file as open(2) makes it (0666 less the umask), a file
// replaced keeping its permissions.
TEST_F(AtomicFile, ModeAsOpen_UmaskForANewFileTheOldModeOtherwise) {
    const std::string kept = dir_ + "/kept.png";
    std::ofstream(kept) << "old";
    chmod(kept.c_str(), 0604);
    mode_t saved = umask(027);
    EXPECT_EQ(atomic_file::replace(kept, "new", atomic_file::MODE_AS_OPEN), "");
    EXPECT_EQ(atomic_file::replace(dir_ + "/new.png", "new", atomic_file::MODE_AS_OPEN), "");
    umask(saved);
    for (const auto &[path, mode] : {std::pair{kept, 0604u}, std::pair{dir_ + "/new.png", 0640u}}) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
        EXPECT_EQ(contents(path), "new");
    }
}

// A name up to NAME_MAX still works: the temporary name's stem is cut (never
// inside a UTF-8 character), hidden and beside the file.
TEST_F(AtomicFile, LongName_TemporaryNameCutToNameMax) {
    for (size_t length : {200u, 247u, 248u, 250u, 255u}) {
        const std::string name(length, 'n');
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(atomic_file::replace(path, "text", 0644), "") << length;
        EXPECT_EQ(contents(path), "text");
        fs::remove(path);
        const std::string temp = atomic_file::temporary_name(name, "ABCDEF");
        EXPECT_EQ(temp.size(), std::min<size_t>(length + 8, NAME_MAX));
        EXPECT_TRUE(temp.starts_with("." + name.substr(0, 200)));
        EXPECT_TRUE(temp.ends_with(".ABCDEF"));
    }
    std::string accents;
    for (int i = 0; i < 127; ++i)
        accents += "é";  // 254 bytes
    const std::string temp = atomic_file::temporary_name(accents, "ABCDEF");
    EXPECT_EQ(temp, "." + accents.substr(0, 246) + ".ABCDEF");  // 123 whole characters
    EXPECT_EQ(atomic_file::replace(dir_ + "/" + accents, "text", 0644), "");
    EXPECT_EQ(listing(), accents + " ");
}

// The file size limit (SIGXFSZ, whose default action ends the program) is
// reported as the write's failure; any other signal that ends the program
// while the temporary file exists waits until it has been renamed, then ends
// it. Either way no temporary file is left and the file is whole.
TEST_F(AtomicFile, EndingSignals_NoTemporaryFileLeft) {
    const std::string path = dir_ + "/smartfan.prom";
    std::ofstream(path) << "old";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_DFL);
        const rlimit small{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &small);
        std::string why = atomic_file::replace(path, std::string(10000, 'x'), 0644);
        _exit(why == "File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(listing(), "smartfan.prom ");

    // The signal is sent once the temporary file appears, in the middle of
    // writing 16 MiB.
    const std::string big(16u << 20, 'b');
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(sig));
        std::ofstream(path) << "old";
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(sig, SIG_DFL);
            atomic_file::replace(path, big, 0644);
            for (;;)
                pause();
        }
        alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
        EXPECT_GT(read(watch, event, sizeof event), 0);
        close(watch);
        kill(child, sig);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        EXPECT_EQ(listing(), "smartfan.prom ");
        EXPECT_EQ(fs::file_size(path), big.size());
    }
}

// A reader that opens the file while it is being replaced again and again
// finds one whole version every time.
TEST_F(AtomicFile, ConcurrentReader_NeverSeesPartOfAFile) {
    const std::string path = dir_ + "/smartfan.prom";
    const std::string a(256 * 1024, 'a');
    const std::string b(256 * 1024, 'b');
    ASSERT_EQ(atomic_file::replace(path, a, 0644), "");
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            atomic_file::replace(path, i % 2 ? a : b, 0644);
        done = true;
    });
    int reads = 0;
    while (!done) {
        std::string seen = contents(path);
        ++reads;
        ASSERT_TRUE(seen == a || seen == b) << "a read of " << seen.size() << " bytes";
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(listing(), "smartfan.prom ");
}

}  // namespace
