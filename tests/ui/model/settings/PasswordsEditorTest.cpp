// The saved archive passwords' editing without a window: what Save keeps, what a text file
// adds and how large a file may be, and that a store which cannot be read is never written
// over with the empty editor it leaves.
#include <gtest/gtest.h>

#include <fstream>

#include "core/net/credentials/ArchivePasswords.h"
#include "core/net/credentials/CredentialStore.h"
#include "core/net/credentials/KeychainCredentialStore.h"
#include "core/net/PlimsaMessage.h"
#include "support/ScratchFolder.h"
#include "ui/model/settings/PasswordsEditor.h"

namespace plimsa::ui::test {
namespace {

// What the keyring throws when it is locked and the user declines to open it.
KeychainCredentialStore::KeychainError locked() { return KeychainCredentialStore::KeychainError(2, "The keyring is locked."); }

// A store in memory whose reads can be made to fail, as a locked keyring's do.
class FlakyStore final : public CredentialStore {
 public:
  // Only login() looks at this flag. Writes still succeed while reads fail, so a wrong Save would
  // change the list and show up in writes rather than be stopped by a second error.
  bool readsFail = false;
  // Counts each save and remove, including those a test makes itself while laying out its
  // passwords, so a test that fills the store first sets this back to 0.
  int writes = 0;
  InMemoryCredentialStore items;

  std::optional<DoorLogin> login(const std::string& account) override {
    if (readsFail) throw locked();
    return items.login(account);
  }
  void save(const DoorLogin& login, const std::string& account) override {
    ++writes;
    items.save(login, account);
  }
  using CredentialStore::save;
  void remove(const std::string& account) override {
    ++writes;
    items.remove(account);
  }
};

// Every line has its own number and ends in a newline, so no line is lost as a repeat: 250 lines
// run from password0 to password249.
std::string lines(int count, const std::string& prefix = "password") {
  std::string text;
  for (int i = 0; i < count; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

class PasswordsEditorTest : public ::testing::Test {
 protected:
  plimsa::test::ScratchFolder scratch;
  FlakyStore store;

  // Binary mode keeps "\r\n" and bytes that are not UTF-8 exactly as the test gives them. The
  // unnamed stream closes at the end of its statement, so the file is complete before its path is
  // returned.
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = scratch.file(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(PasswordsEditorTest, SaveKeepsTheCleanedList) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> saved;
  } cases[] = {
      {"five lines give two", "first\n\n  \nfirst\n second \n", {"first", " second "}},
      {"a long line is cut to 1024 characters", std::string(1500, 'x'), {std::string(1024, 'x')}},
      {"only blank lines remove the list", "\n \t\n", {}},
  };
  // In the first case the empty line, the line of spaces and the second "first" go, while " second
  // " keeps its outer spaces, as they may belong to the password.
  for (const auto& c : cases) {
    // Each case starts from a list that is not empty, so the blank case has to remove "old" and
    // cannot pass by writing nothing.
    ArchivePasswords::save({"old"}, store);
    PasswordsEditor editor;
    editor.load(store);
    EXPECT_EQ(editor.text, "old") << c.what;
    editor.text = c.text;
    EXPECT_TRUE(editor.save(store)) << c.what;
    EXPECT_EQ(ArchivePasswords::list(store), c.saved) << c.what;
  }
  PasswordsEditor many;
  many.load(store);
  many.text = lines(250);
  // Too many lines do not make Save fail: the first 200 of the 250 are kept, which makes
  // password199 the last.
  ASSERT_TRUE(many.save(store));
  EXPECT_EQ(ArchivePasswords::list(store).size(), 200u);
  EXPECT_EQ(ArchivePasswords::list(store).back(), "password199");
}

TEST_F(PasswordsEditorTest, AFileAddsItsNewPasswordsAndCleansTheEditor) {
  PasswordsEditor editor;
  editor.load(store);
  editor.text = "one\n\none\n";
  editor.addFile(file("some.txt", "two\r\none\nthree\xff\n"));
  // The "\r" goes with its line end, "one" is already there, and the byte FF becomes the
  // replacement character. The editor's own blank line and repeat go too, so only "two" and
  // "three" count as added.
  EXPECT_EQ(editor.text, "one\ntwo\nthree\xEF\xBF\xBD");
  EXPECT_EQ(editor.note, "Added 2.");

  // The editor holds more than the 200 lines a list may have, so the line from the file finds no
  // room.
  editor.text = lines(250);
  editor.addFile(file("more.txt", "another\n"));
  EXPECT_EQ(editor.note, "Added 0.") << "a full list takes no more";
  EXPECT_EQ(ArchivePasswords::clean(editor.text).size(), 200u);
  EXPECT_EQ(store.writes, 0) << "nothing is written before Save";
}

TEST_F(PasswordsEditorTest, AFileOfOneMebibyteIsReadAndOneByteMoreIsNot) {
  // The whole file is one line without a newline, so at the limit it counts as one password.
  const std::string justRight = file("full.txt", std::string(PasswordsEditor::mostFileBytes, 'a'));
  const std::string tooLarge = file("over.txt", std::string(PasswordsEditor::mostFileBytes + 1, 'a'));
  const struct {
    // A temporary path given in the braces lives as long as the array, so this reference stays
    // valid through the loop.
    const std::string& path;
    const char* note;
  } cases[] = {{justRight, "Added 1."},
               {tooLarge, PasswordsEditor::unreadableFile},
               {scratch.file("missing.txt"), PasswordsEditor::unreadableFile},
               {scratch.path(), PasswordsEditor::unreadableFile}};
  for (const auto& c : cases) {
    PasswordsEditor editor;
    editor.load(store);
    editor.text = "kept";
    editor.addFile(c.path);
    EXPECT_EQ(editor.note, c.note) << c.path;
    // The file that is read adds its line to the text, so only the refused ones must leave "kept"
    // alone. The note is made a string to compare its characters and not two pointers.
    if (std::string(c.note) == PasswordsEditor::unreadableFile) EXPECT_EQ(editor.text, "kept") << c.path;
  }
}

TEST_F(PasswordsEditorTest, AStoreThatCannotBeReadIsNotWrittenOver) {
  ArchivePasswords::save({"saved one", "saved two"}, store);
  // Laying out the two passwords has already written to the store; from here on the count is the
  // editor's alone.
  store.writes = 0;
  store.readsFail = true;
  PasswordsEditor editor;
  editor.load(store);
  EXPECT_EQ(editor.text, "");
  const std::string sentence = plimsaMessage(locked());
  EXPECT_NE(sentence.find("The keyring is locked."), std::string::npos) << sentence;
  EXPECT_EQ(editor.note, sentence) << "the store's own sentence";
  editor.text = "typed meanwhile";
  // Save first tries again the read that failed in load(), and while that still fails it writes
  // nothing and keeps the note.
  EXPECT_FALSE(editor.save(store)) << "the sheet stays open";
  EXPECT_EQ(store.writes, 0) << "Save wrote over the list it never read";
  EXPECT_EQ(editor.note, sentence);

  // Once the store answers, the saved passwords come back above what was typed, and only the
  // next Save writes the whole list.
  store.readsFail = false;
  // This Save only makes up for the missed read. It answers false although the store works again,
  // so the user sees the joined list before the next Save writes it.
  EXPECT_FALSE(editor.save(store));
  EXPECT_EQ(store.writes, 0);
  EXPECT_EQ(editor.text, "saved one\nsaved two\ntyped meanwhile");
  EXPECT_EQ(editor.note, PasswordsEditor::readNow);
  EXPECT_TRUE(editor.save(store));
  EXPECT_EQ(ArchivePasswords::list(store), (std::vector<std::string>{"saved one", "saved two", "typed meanwhile"}));
}

}  // namespace
}  // namespace plimsa::ui::test
