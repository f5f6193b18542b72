/*
 * Tests how load_knot_table finds and reads the Alexander polynomial table. A value in
 * table_path_variable names a file read exactly as written, and a missing file is an error with no
 * fallback. Otherwise, a per-user file under HOME is used if present, and with neither the
 * built-in table alone is returned; a file's rows are merged into the built-in ones. Each fixture
 * test runs with a fresh temporary directory as its root and home, the table variable unset, and
 * HOME pointed at that home. TearDown restores the working directory and both variables and
 * removes the directory.
 */
#include "io/table_location.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "algebra/alexander_table.hpp"
#include "algebra/polynomial.hpp"
#include "base/error.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

// Neither polynomial is in the built-in table.
const Polynomial user_polynomial{1, -11, 1};
// The two polynomials differ, so a lookup shows which file was actually read.
const Polynomial named_polynomial{1, -13, 1};
// Each row is a name, a tab, and the polynomial in t; the text matches the coefficient lists
// above, lowest power first.
constexpr const char* user_row = "user_knot\t1-11*t+t^2\n";
constexpr const char* named_row = "named_knot\t1-13*t+t^2\n";

// Returns nullopt when the variable is unset, so restoring can tell unset apart from set to empty.
std::optional<std::string> saved_variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore_variable(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

void write_file(const fs::path& path, const std::string& text) {
    // Parent directories are created so the nested per-user path can be written into a fresh home.
    fs::create_directories(path.parent_path());
    // Binary mode writes the bytes unchanged, so carriage returns and invalid bytes reach the file
    // as given; the temporary stream closes at the end of the statement, before any load.
    std::ofstream(path, std::ios::binary) << text;
}

std::optional<std::string> found_name(const AlexanderTable& table, const Polynomial& p) {
    std::optional<std::string_view> name = lookup_knot_name(table, p);
    // The name is turned into an owned string so it compares directly with literals and nullopt.
    return name ? std::optional<std::string>(*name) : std::nullopt;
}

// The tables hash with different random seeds, which operator== of the
// standard map does not allow for; this compares entry by entry.
::testing::AssertionResult same_entries(const AlexanderTable& a, const AlexanderTable& b) {
    // With equal sizes and every key of a found in b with equal names, the two tables hold the
    // same entries.
    if (a.size() != b.size()) {
        return ::testing::AssertionFailure() << a.size() << " keys against " << b.size();
    }
    for (const auto& [key, names] : a) {
        const auto other = b.find(key);
        if (other == b.end()) {
            return ::testing::AssertionFailure() << "key " << format_polynomial(key) << " missing";
        }
        if (other->second != names) {
            return ::testing::AssertionFailure() << "names of " << format_polynomial(key) << " differ";
        }
    }
    return ::testing::AssertionSuccess();
}

AlexanderTable loaded() {
    ModuleResult<AlexanderTable> table = load_knot_table();
    // Throwing makes a test that needs a table fail with the loader's message instead of reading
    // an empty result.
    if (!table) throw std::runtime_error("no table: " + table.error().message);
    return std::move(*table);
}

class TableLocation : public ::testing::Test {
protected:
    void SetUp() override {
        // Originals are saved before anything changes, so TearDown can hand the next test the
        // environment it started with.
        saved_table_ = saved_variable(table_path_variable);
        saved_home_ = saved_variable("HOME");
        saved_cwd_ = fs::current_path();
        // mkdtemp fills in the trailing XXXXXX in place and creates the directory, which is why
        // the pattern is a mutable string read back into root_.
        std::string pattern = (fs::temp_directory_path() / "morvane-table-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        home_ = root_ / "home";
        fs::create_directories(home_);
        unsetenv(table_path_variable);
        setenv("HOME", home_.c_str(), 1);
    }

    void TearDown() override {
        // The working directory is restored before remove_all, because some tests move into root_.
        fs::current_path(saved_cwd_);
        restore_variable(table_path_variable, saved_table_);
        restore_variable("HOME", saved_home_);
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path user_file() const { return per_user_table_path(home_.string()); }

    // Both the error class and the exact message are checked, so any change to message text fails
    // these tests.
    void expect_failure(ErrorClass error_class, const std::string& message) {
        ModuleResult<AlexanderTable> table = load_knot_table();
        ASSERT_FALSE(table.has_value());
        EXPECT_EQ(table.error().error_class, error_class);
        EXPECT_EQ(table.error().message, message);
    }

    fs::path root_;
    fs::path home_;

private:
    std::optional<std::string> saved_table_;
    std::optional<std::string> saved_home_;
    fs::path saved_cwd_;
};

struct JoinCase {
    const char* home;
    const char* path;
};

class PerUserPath : public ::testing::TestWithParam<JoinCase> {};

// The cases show one separator whether or not home ends in one, an empty home giving a relative
// path, and home used as written, with no trimming and no tilde expansion.
TEST_P(PerUserPath, JoinsTheFourComponents) {
    EXPECT_EQ(per_user_table_path(GetParam().home), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Homes, PerUserPath,
    ::testing::Values(
        JoinCase{"/home/ana", "/home/ana/.local/share/velkora/table_knot_Alexander_polynomial.txt"},
        JoinCase{"/home/ana/", "/home/ana/.local/share/velkora/table_knot_Alexander_polynomial.txt"},
        JoinCase{"/", "/.local/share/velkora/table_knot_Alexander_polynomial.txt"},
        JoinCase{"", ".local/share/velkora/table_knot_Alexander_polynomial.txt"},
        JoinCase{"rel", "rel/.local/share/velkora/table_knot_Alexander_polynomial.txt"},
        JoinCase{" ~/x ", " ~/x /.local/share/velkora/table_knot_Alexander_polynomial.txt"}));

TEST_F(TableLocation, NothingChosenGivesTheBuiltInTable) {
    EXPECT_TRUE(same_entries(loaded(), builtin_table()));
    // With HOME unset as well, no per-user file can be found.
    unsetenv("HOME");
    EXPECT_TRUE(same_entries(loaded(), builtin_table()));
}

TEST_F(TableLocation, PerUserFileExtendsTheBuiltInTable) {
    write_file(user_file(), user_row);
    const AlexanderTable table = loaded();
    EXPECT_EQ(found_name(table, user_polynomial), "user_knot");
    EXPECT_EQ(table.size(), builtin_table().size() + 2);
    // Built-in rows are still found next to the user row.
    EXPECT_EQ(found_name(table, Polynomial{-1, 1, -1}), "3_1");
}

TEST_F(TableLocation, HomeEndingInASeparatorFindsTheFile) {
    write_file(user_file(), user_row);
    setenv("HOME", (home_.string() + "/").c_str(), 1);
    EXPECT_EQ(found_name(loaded(), user_polynomial), "user_knot");
}

TEST_F(TableLocation, EmptyHomeLooksUnderTheCurrentDirectory) {
    // An empty HOME makes the per-user path relative, so the file is found only once root_ is the
    // current directory.
    write_file(root_ / per_user_table_path(""), user_row);
    setenv("HOME", "", 1);
    EXPECT_TRUE(same_entries(loaded(), builtin_table()));
    fs::current_path(root_);
    EXPECT_EQ(found_name(loaded(), user_polynomial), "user_knot");
}

TEST_F(TableLocation, HomeThatIsNotUtf8CountsAsUnset) {
    const fs::path odd_home = root_ / "\xff\xfe";
    write_file(per_user_table_path(odd_home.string()), user_row);
    setenv("HOME", odd_home.c_str(), 1);
    // The file exists at the path built from the odd home, yet the built-in table comes back,
    // because such a HOME is ignored.
    EXPECT_TRUE(same_entries(loaded(), builtin_table()));
}

TEST_F(TableLocation, NamedFileWinsOverThePerUserFile) {
    write_file(user_file(), user_row);
    write_file(root_ / "named.txt", named_row);
    setenv(table_path_variable, (root_ / "named.txt").c_str(), 1);
    const AlexanderTable table = loaded();
    EXPECT_EQ(found_name(table, named_polynomial), "named_knot");
    // Once a named file is set, the per-user file is not read at all.
    EXPECT_EQ(found_name(table, user_polynomial), std::nullopt);
}

TEST_F(TableLocation, NamedFileRelativeToTheCurrentDirectory) {
    write_file(root_ / "named.txt", named_row);
    fs::current_path(root_);
    setenv(table_path_variable, "named.txt", 1);
    EXPECT_EQ(found_name(loaded(), named_polynomial), "named_knot");
}

TEST_F(TableLocation, MissingNamedFileRaisesWithoutFallback) {
    // The per-user file exists, but a missing named file does not fall back to it.
    write_file(user_file(), user_row);
    const std::string missing = (root_ / "missing.txt").string();
    setenv(table_path_variable, missing.c_str(), 1);
    expect_failure(ErrorClass::FileNotFoundError, "Alexander table file not found: " + missing);
}

TEST_F(TableLocation, NamedPathIsTakenAsWritten) {
    // Neither trimmed nor expanded.
    write_file(root_ / "named.txt", named_row);
    // The leading space is kept, so the lookup misses, and the message repeats the value as given.
    const std::string padded = " " + (root_ / "named.txt").string();
    setenv(table_path_variable, padded.c_str(), 1);
    expect_failure(ErrorClass::FileNotFoundError, "Alexander table file not found: " + padded);
    setenv(table_path_variable, "~/named.txt", 1);
    // named.txt exists under the new HOME, so expanding the tilde would have found it.
    setenv("HOME", root_.c_str(), 1);
    expect_failure(ErrorClass::FileNotFoundError, "Alexander table file not found: ~/named.txt");
}

TEST_F(TableLocation, EmptyNamedPathIsMissing) {
    write_file(user_file(), user_row);
    setenv(table_path_variable, "", 1);
    // An empty value counts as a missing file rather than as unset, unlike a value that is not
    // UTF-8.
    expect_failure(ErrorClass::FileNotFoundError, "Alexander table file not found: ");
}

TEST_F(TableLocation, NamedValueThatIsNotUtf8CountsAsUnset) {
    setenv(table_path_variable, "/no/such/\xff\xfe.txt", 1);
    // A value that is not UTF-8 is ignored as if unset, so the later per-user file is picked up.
    EXPECT_TRUE(same_entries(loaded(), builtin_table()));
    write_file(user_file(), user_row);
    EXPECT_EQ(found_name(loaded(), user_polynomial), "user_knot");
}

TEST_F(TableLocation, NamedDirectoryExistsButCannotBeRead) {
    // A directory exists but cannot be read as a file, so the result is an I/O error rather than
    // not found.
    setenv(table_path_variable, root_.c_str(), 1);
    expect_failure(ErrorClass::RuntimeError, "I/O error: Is a directory (os error 21)");
}

TEST_F(TableLocation, PerUserDirectoryExistsButCannotBeRead) {
    fs::create_directories(user_file());
    expect_failure(ErrorClass::RuntimeError, "I/O error: Is a directory (os error 21)");
}

TEST_F(TableLocation, FileThatIsNotUtf8IsAnIoError) {
    // The valid first row does not survive; invalid bytes anywhere reject the whole file.
    write_file(root_ / "named.txt", std::string(named_row) + "bad\xff\t1\n");
    setenv(table_path_variable, (root_ / "named.txt").c_str(), 1);
    expect_failure(ErrorClass::RuntimeError, "I/O error: stream did not contain valid UTF-8");
}

TEST_F(TableLocation, MalformedLastLineDiscardsTheWholeFile) {
    write_file(root_ / "named.txt", std::string(named_row) + "\n3_1\n");
    setenv(table_path_variable, (root_ / "named.txt").c_str(), 1);
    expect_failure(ErrorClass::RuntimeError,
                   "failed to parse data: line 3: expected 'knot_name polynomial', got '3_1'");
}

TEST_F(TableLocation, MalformedPerUserFileRaisesToo) {
    write_file(user_file(), "x\t1+\n");
    // The same text is parsed directly, so the expected message comes from knot_error_message
    // rather than a copied string.
    const KnotResult<AlexanderTable> direct = read_table_text("x\t1+\n");
    ASSERT_FALSE(direct.has_value());
    ASSERT_EQ(direct.error().kind, KnotErrorKind::PolynomialParse);
    expect_failure(ErrorClass::RuntimeError, knot_error_message(direct.error()));
}

TEST_F(TableLocation, EmptyOrBlankFileAddsNothing) {
    // Empty input, blank lines, and lines holding only spaces, tabs and carriage returns add no
    // rows.
    for (const char* text : {"", "\n\n", "  \t \r\n \n"}) {
        write_file(root_ / "named.txt", text);
        setenv(table_path_variable, (root_ / "named.txt").c_str(), 1);
        EXPECT_TRUE(same_entries(loaded(), builtin_table())) << '"' << text << '"';
    }
}

TEST_F(TableLocation, BuiltInRowRepeatedInAFileIsListedOnce) {
    // The merged table equals the built-in one, so both rows must already be built in; a repeated
    // row adds neither a key nor a second name.
    write_file(root_ / "named.txt", "3_1\t-1+t-t^2\n9_2\t4-7*t+4*t^2\n");
    setenv(table_path_variable, (root_ / "named.txt").c_str(), 1);
    EXPECT_TRUE(same_entries(loaded(), builtin_table()));
}

TEST_F(TableLocation, ChangesTakeEffectAtTheNextCall) {
    // Each call reads the files again, so writing between calls changes the result.
    EXPECT_EQ(found_name(loaded(), user_polynomial), std::nullopt);
    write_file(user_file(), user_row);
    EXPECT_EQ(found_name(loaded(), user_polynomial), "user_knot");
    // Overwriting the file replaces the user row, so its polynomial is no longer found.
    write_file(user_file(), named_row);
    const AlexanderTable table = loaded();
    EXPECT_EQ(found_name(table, user_polynomial), std::nullopt);
    EXPECT_EQ(found_name(table, named_polynomial), "named_knot");
}

}  // namespace
}  // namespace morvane
