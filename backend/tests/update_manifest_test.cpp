// The update manifest: what is malformed, the hash lower-cased, bad variants dropped, the choice
// of a package by ABI, the desktop channel, and the up-to-date answer for build 102.
#include <gtest/gtest.h>
#include <limits>

#include "backend/about/update_manifest.h"
#include "backend/l10n/app_localizations.h"
#include "core/runtime/errors.h"

namespace {

// Parsing happens here, so the tests below exercise the shape of the manifest and not the JSON
// syntax.
lw::Json manifest(const char* text) {
  return lw::parseJson(QString::fromUtf8(text));
}

TEST(UpdateManifestTest, MalformedManifests) {
  // Apart from the array, each text spoils one field of an otherwise complete manifest, so that
  // field alone must cause the refusal. As a qint64, 18446744073709551615 would turn into -1.
  const char* malformed[] = {
      R"({"version":"0.1.21","build":103,"apk":"a","size":5})",                  // no sha256
      R"({"version":"0.1.21","build":103,"apk":"a","sha256":"AB","size":"5"})",  // size a string
      R"({"version":1,"build":103,"apk":"a","sha256":"AB","size":5})",
      R"({"version":"0.1.21","build":103.5,"apk":"a","sha256":"AB","size":5})",
      R"({"version":"0.1.21","apk":"a","sha256":"AB","size":5})",
      R"([1,2])",
      // Numbers out of range: above 2^63 - 1 a qint64 would read them as negative.
      R"({"version":"0.1.21","build":103,"apk":"a","sha256":"AB","size":-1})",
      R"({"version":"0.1.21","build":103,"apk":"a","sha256":"AB","size":18446744073709551615})",
      R"({"version":"0.1.21","build":103,"apk":"a","sha256":"AB","size":9223372036854775808})",
      R"({"version":"0.1.21","build":18446744073709551615,"apk":"a","sha256":"AB","size":5})",
      R"({"version":"0.1.21","build":9223372036854775808,"apk":"a","sha256":"AB","size":5})",
  };
  for (const char* text : malformed) {
    // A try block instead of EXPECT_THROW, because the message is checked too; it is the same for
    // every defect. The failure line is reached only when nothing was thrown.
    try {
      lw::UpdateInfo::fromJson(manifest(text));
      ADD_FAILURE() << text;
    } catch (const lw::FormatError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("malformed update manifest")) << text;
    }
  }
}

TEST(UpdateManifestTest, LargestNumbersRead) {
  // 2^63 - 1 is the last value accepted for both numbers. In a variant, size 0 is kept and -5
  // drops that variant only, while a negative size at the top level refuses the whole manifest.
  const auto info = lw::UpdateInfo::fromJson(
      manifest(R"({"version":"9","build":9223372036854775807,"apk":"a","sha256":"A",)"
               R"("size":9223372036854775807,"variants":{"x":{"apk":"b","sha256":"B","size":-5},)"
               R"("y":{"apk":"c","sha256":"C","size":0}}})"));
  EXPECT_EQ(info.build, std::numeric_limits<qint64>::max());
  EXPECT_EQ(info.artifact.size, std::numeric_limits<qint64>::max());
  EXPECT_EQ(info.variants.keys(), QStringList({QStringLiteral("y")})) << "a negative size drops";
}

TEST(UpdateManifestTest, VariantsAndArtifactChoice) {
  // x lacks its apk and z isn't an object, so only y remains; the unknown key "other" is ignored.
  const auto info = lw::UpdateInfo::fromJson(manifest(
      R"({"version":"0.1.21","build":103,"apk":"https://x/d","sha256":"ABCDEF","size":10,)"
      R"("variants":{"x":{"sha256":"11","size":1},"y":{"apk":"https://x/y","sha256":"EE","size":2},)"
      R"("z":"nope"},"other":true})"));
  EXPECT_EQ(info.version, QStringLiteral("0.1.21"));
  EXPECT_EQ(info.build, 103);
  EXPECT_EQ(info.artifact.sha256, QStringLiteral("abcdef"));
  EXPECT_EQ(info.variants.keys(), QStringList({QStringLiteral("y")}));
  // x comes first in the list but was dropped, so the choice moves on to y. When no ABI matches,
  // or none is given, the main package is used.
  EXPECT_EQ(info.artifactFor({QStringLiteral("x"), QStringLiteral("y")}).apk,
            QStringLiteral("https://x/y"));
  EXPECT_EQ(info.artifactFor({QStringLiteral("q")}), info.artifact);
  EXPECT_EQ(info.artifactFor({}), info.artifact);

  // Variants of the wrong type count as none and don't make the manifest malformed.
  const auto plain = lw::UpdateInfo::fromJson(
      manifest(R"({"version":"9","build":1,"apk":"a","sha256":"A","size":1,"variants":[]})"));
  EXPECT_TRUE(plain.variants.isEmpty());
}

TEST(UpdateManifestTest, DesktopChannelAndUpToDate) {
  const lw::DesktopUpdateChannel channel;
  // With no ABIs to offer, a desktop gets the main package from artifactFor.
  EXPECT_EQ(lw::supportedAbis(channel), QStringList());
  EXPECT_THROW(channel.invokeMethod(QStringLiteral("installApk"),
                                    {{QStringLiteral("path"), QStringLiteral("/tmp/x.apk")}}),
               lw::StateError);

  const auto& en = lw::lookupAppLocalizations(QStringLiteral("en"));
  // Only the build number decides: 102 and the older 7 are up to date, 103 is not. The version is
  // set to "anything" to show that the text names the running version, not the manifest's.
  auto withBuild = [](qint64 build) {
    lw::UpdateInfo info;
    info.version = QStringLiteral("anything");
    info.build = build;
    return info;
  };
  EXPECT_EQ(lw::upToDateText(withBuild(102), en),
            QStringLiteral("You have the latest version (0.1.20)"));
  EXPECT_TRUE(lw::upToDateText(withBuild(7), en).has_value());
  EXPECT_EQ(lw::upToDateText(withBuild(103), en), std::nullopt);
}

}  // namespace
