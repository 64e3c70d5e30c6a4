/*
 * Checks how downloaded files are verified and unpacked: SHA-256 digests, signatures over raw
 * bytes, signed release statements and 7z extraction. A statement ties a file's name, version and
 * digest together; the signer signs that text, and the check rebuilds it from the bytes at hand
 * before verifying. The tests make their own keys and write their archives into temporary folders,
 * so none of them depends on another. Extraction reports through its return value: an empty string
 * means success, other text is the error.
 */
#include "crypto/archive.h"
#include "crypto/digest.h"
#include "crypto/signature.h"

#include "support/service_fixture.h"
#include "support/seven_zip_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testsupport::ArchiveItem;

TEST(Digest, Sha256OfBytesAndFiles)
{
    EXPECT_EQ(crypto::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    testsupport::TempDir dir;
    // Hashing the file must give the same result as hashing the same 200000 bytes in memory.
    const auto file = dir.write("a.bin", std::string(200000, 'x'));
    EXPECT_EQ(crypto::sha256FileHex(file.string()), crypto::sha256Hex(std::string(200000, 'x')));
    EXPECT_EQ(crypto::sha256FileHex(dir.file("missing").string()), "");

    // Upper case, a leading blank and a trailing line break in the expected digest are tolerated,
    // as in a value copied from a list.
    EXPECT_TRUE(crypto::digestMatches(
        crypto::sha256Hex("abc"),
        " BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n"));
    EXPECT_FALSE(crypto::digestMatches(crypto::sha256Hex("abd"), crypto::sha256Hex("abc")));
    // sha256FileHex returns an empty string for a missing file. If two empty strings matched, a
    // missing file with no listed digest would pass.
    EXPECT_FALSE(crypto::digestMatches("", ""));
}

TEST(Signature, VerifiesOnlyTheSignedBytesUnderTheRightKey)
{
    testsupport::SigningKey key;
    testsupport::SigningKey other;
    // The literal is split because E is a hex digit: written together, the escape would run on and
    // read as \x7fE.
    const std::string bytes = "\x7f"
                              "ELF updater bytes";
    const std::string sig = key.sign(bytes);

    EXPECT_TRUE(crypto::verifySignature(bytes, sig, key.publicKeyBase64()));
    // Blanks and line breaks around the signature or the key are ignored; every change to the
    // signed bytes still counts.
    EXPECT_TRUE(crypto::verifySignature(bytes, sig + "\r\n", " " + key.publicKeyBase64() + "\n"));
    EXPECT_FALSE(crypto::verifySignature(bytes + "!", sig, key.publicKeyBase64()));
    EXPECT_FALSE(crypto::verifySignature(bytes, sig, other.publicKeyBase64()));
    // A genuine signature over the same bytes, but made with the other key.
    EXPECT_FALSE(crypto::verifySignature(bytes, other.sign(bytes), key.publicKeyBase64()));
    EXPECT_FALSE(crypto::verifySignature(bytes, "", key.publicKeyBase64()));
    EXPECT_FALSE(crypto::verifySignature(bytes, "not base64 at all!", key.publicKeyBase64()));
    EXPECT_FALSE(crypto::verifySignature(bytes, sig, ""));
    // Forty base64 characters decode to at most 30 bytes, so this is a signature cut short rather
    // than unreadable text.
    EXPECT_FALSE(crypto::verifySignature(bytes, sig.substr(0, 40), key.publicKeyBase64()));

    testsupport::TempDir dir;
    const auto file = dir.write("update", bytes);
    EXPECT_TRUE(crypto::verifyFileSignature(file.string(), sig, key.publicKeyBase64()));
    EXPECT_FALSE(
        crypto::verifyFileSignature(dir.file("none").string(), sig, key.publicKeyBase64()));
}

TEST(ReleaseStatement, NamesTheFileItsVersionAndItsDigest)
{
    // The text tools/sign signs: any change here breaks every published signature.
    EXPECT_EQ(crypto::releaseStatement("plugins\\a.dll", "1.0.0.2", "abc"),
              "Vidharbor release file\n"
              "name: plugins\\a.dll\n"
              "version: 1.0.0.2\n"
              "sha256: ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
    // A line break would let one statement read as another.
    EXPECT_EQ(crypto::releaseStatement("a.dll\nversion: 9", "1", "abc"), "");
    // A lone carriage return counts as a line break too, and the version is checked just like the
    // name. The empty result means there is no statement to sign or verify.
    EXPECT_EQ(crypto::releaseStatement("a.dll", "1\r", "abc"), "");

    // Programs name their file version, whatever the list says; other files the listed one.
    const std::string program = testsupport::readFile(fs::path(VH_BINARY_DIR) / "app" / "update");
    EXPECT_EQ(crypto::statementVersion(program, "9.9.9.9"), "1.0.0.0");
    EXPECT_EQ(crypto::statementVersion("plain data", "2026-12"), "2026-12");
}

TEST(ReleaseStatement, TheCheckRebuildsTheStatementFromWhatIsInstalled)
{
    testsupport::SigningKey key;
    testsupport::SigningKey stranger;
    const std::string bytes = "#!/bin/sh\necho remote tool\n";
    // Signed with an empty version. A script carries no file version of its own, so the version
    // passed to the check goes into the rebuilt statement, and "2" no longer fits.
    const std::string sig = key.signRelease("remo.exe", "", bytes);
    struct Case
    {
        const char* what;
        std::string signature;
        std::string publicKey;
        std::string name;
        std::string version;
        std::string bytes;
        bool accepted;
    };
    // The first row is the accepted one, and each later row departs from it in a single respect,
    // so a failure points at the part of the check that let it through. In "bare bytes signed" the
    // signature is genuine but covers the file alone, not the statement.
    const Case cases[] = {
        {"right statement", sig, key.publicKeyBase64(), "remo.exe", "", bytes, true},
        {"another name", sig, key.publicKeyBase64(), "vidharbor", "", bytes, false},
        {"another version", sig, key.publicKeyBase64(), "remo.exe", "2", bytes, false},
        {"other bytes", sig, key.publicKeyBase64(), "remo.exe", "", bytes + " ", false},
        {"foreign key", stranger.signRelease("remo.exe", "", bytes), key.publicKeyBase64(),
         "remo.exe", "", bytes, false},
        {"bare bytes signed", key.sign(bytes), key.publicKeyBase64(), "remo.exe", "", bytes, false},
        {"unsigned", "", key.publicKeyBase64(), "remo.exe", "", bytes, false},
        {"no key", sig, "", "remo.exe", "", bytes, false},
    };
    for (const Case& c : cases) {
        // statementCheck returns a function that takes the file's bytes. Name, version, key and
        // signature are fixed first, and the bytes are supplied when the function is called.
        EXPECT_EQ(crypto::statementCheck(c.signature, c.publicKey, c.name, c.version)(c.bytes),
                  c.accepted)
            << c.what;
    }
}

TEST(Extract7z, UnpacksFilesFoldersLinksAndModes)
{
    testsupport::TempDir dir;
    const std::string archive = dir.file("cef109.7z").string();
    // For a link the second field is its target rather than file content. Only bin/chromium is
    // given a mode, because its execute bit is checked below.
    testsupport::Write7z(archive, {{"bin", "", ArchiveItem::Folder},
                                   {"bin/chromium", "#!/bin/sh\nexit 0\n", ArchiveItem::File, 0755},
                                   {"locales/zh-CN.pak", "pak", ArchiveItem::File},
                                   {"chrome", "bin/chromium", ArchiveItem::Symlink}});
    const std::string target = dir.file("cef109").string();
    ASSERT_EQ(crypto::extract7z(archive, target), "");

    EXPECT_EQ(testsupport::readFile(dir.file("cef109/bin/chromium")), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(testsupport::readFile(dir.file("cef109/locales/zh-CN.pak")), "pak");
    EXPECT_NE(fs::status(dir.file("cef109/bin/chromium")).permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_TRUE(fs::is_symlink(dir.file("cef109/chrome")));
    // Reading through the link reaches bin/chromium, so the target was stored relative to the
    // link's own folder.
    EXPECT_EQ(testsupport::readFile(dir.file("cef109/chrome")), "#!/bin/sh\nexit 0\n");
}

TEST(Extract7z, RefusesEntriesThatLeaveTheFolderAndWritesNothing)
{
    struct Case
    {
        const char* what;
        ArchiveItem bad;
    };
    // Paths count from the target folder cef109. "sub/../../evil.txt" enters one folder and climbs
    // two, ending beside cef109; the link "sub/escape" starts in sub and climbs out the same way.
    const Case cases[] = {
        {"parent path", {"../evil.txt", "x"}},
        {"nested parent path", {"sub/../../evil.txt", "x"}},
        {"absolute path", {"/tmp/vh-evil-absolute.txt", "x"}},
        {"absolute link", {"escape", "/etc", ArchiveItem::Symlink}},
        {"relative link out", {"sub/escape", "../../outside", ArchiveItem::Symlink}},
        // Lexically inside, but "here" is a link to ".", so "here/.." is the folder's parent.
        {"chained link", {"User Data", "here/..", ArchiveItem::Symlink}},
        {"links in a circle", {"round", "round/x", ArchiveItem::Symlink}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string archive = dir.file("cef109.7z").string();
        // The harmless good.txt comes before the bad entry. An extractor that wrote entries as it
        // met them, and kept them on refusal, would leave it behind.
        testsupport::Write7z(archive, {{"good.txt", "fine"},
                                       {"here", ".", ArchiveItem::Symlink},
                                       c.bad,
                                       {"after.txt", "late"}});
        const std::string error = crypto::extract7z(archive, dir.file("cef109").string());
        EXPECT_NE(error, "");
        EXPECT_FALSE(fs::exists(dir.file("cef109/good.txt")));
        // Both parent-path cases would land here, next to the target folder.
        EXPECT_FALSE(fs::exists(dir.file("evil.txt")));
        EXPECT_FALSE(fs::exists("/tmp/vh-evil-absolute.txt"));
    }
}

TEST(Extract7z, ReportsMissingAndCorruptArchives)
{
    testsupport::TempDir dir;
    EXPECT_NE(crypto::extract7z(dir.file("none.7z").string(), dir.file("out").string()), "");

    const std::string archive = dir.file("cef109.7z").string();
    testsupport::Write7z(archive, {{"a.bin", std::string(100000, 'a')}});
    std::string bytes = testsupport::readFile(archive);
    // A 7z file keeps the header that describes its entries at the end, so cutting it in half
    // loses the list of contents while the start still looks like an archive.
    bytes.resize(bytes.size() / 2);
    dir.write("half.7z", bytes);
    EXPECT_NE(crypto::extract7z(dir.file("half.7z").string(), dir.file("out").string()), "");
    dir.write("junk.7z", "this is no archive");
    EXPECT_NE(crypto::extract7z(dir.file("junk.7z").string(), dir.file("out2").string()), "");
}

TEST(Extract7z, KeepsLinksThatResolveInsideAndCapsTheUnpackedSize)
{
    testsupport::TempDir dir;
    const std::string archive = dir.file("cef109.7z").string();
    // "chrome" takes a detour: "here" stays in the root, "bin/up" climbs from bin back to the
    // root, and "bin/chromium" is then found inside. Links containing ".." are therefore judged by
    // where they end, not by how they look.
    testsupport::Write7z(archive, {{"bin/chromium", "browser"},
                                   {"here", ".", ArchiveItem::Symlink},
                                   {"bin/up", "..", ArchiveItem::Symlink},
                                   {"chrome", "here/bin/up/bin/chromium", ArchiveItem::Symlink}});
    ASSERT_EQ(crypto::extract7z(archive, dir.file("inside").string()), "");
    EXPECT_EQ(testsupport::readFile(dir.file("inside/chrome")), "browser");

    // 7 bytes of file data: one byte less is too much, exactly enough is fine.
    EXPECT_NE(crypto::extract7z(archive, dir.file("capped").string(), 6), "");
    EXPECT_FALSE(fs::exists(dir.file("capped/bin/chromium")));
    // The third argument caps the unpacked bytes. "browser" is 7 bytes and fits exactly, so the
    // link targets do not count towards the limit.
    EXPECT_EQ(crypto::extract7z(archive, dir.file("exact").string(), 7), "");
}

TEST(Extract7z, AFailedUnpackRemovesWhatItWrote)
{
    testsupport::TempDir dir;
    const std::string archive = dir.file("cef109.7z").string();
    // The order matters: the first two entries can be written before "busy" fails, which gives the
    // clean-up something to remove, and "later.pak" shows that nothing follows the failure.
    testsupport::Write7z(archive, {{"locales/zh-CN.pak", "pak"},
                                   {"libcef.so", "library"},
                                   {"busy", "cannot replace a folder"},
                                   {"later.pak", "late"}});
    // A folder with content where a file is to go: the write stops there.
    fs::create_directories(dir.file("cef109/busy/in-use"));
    dir.write("cef109/kept.txt", "the user's");
    EXPECT_NE(crypto::extract7z(archive, dir.file("cef109").string()), "");
    // The folder itself must go, not just the file in it, because this unpack created it.
    EXPECT_FALSE(fs::exists(dir.file("cef109/locales")));
    EXPECT_FALSE(fs::exists(dir.file("cef109/libcef.so")));
    EXPECT_FALSE(fs::exists(dir.file("cef109/later.pak")));
    EXPECT_TRUE(fs::is_directory(dir.file("cef109/busy/in-use")));
    // The clean-up removes only what this run wrote. Deleting the whole target folder would also
    // take files that were there before.
    EXPECT_EQ(testsupport::readFile(dir.file("cef109/kept.txt")), "the user's");
}
