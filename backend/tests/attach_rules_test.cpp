// The rules behind attaching a file: the choice dialog's rows and their reasons, the upload
// history line, image names, the JPEG orientation reader on crafted bytes, the fitted sizes, the
// size probe and the downscaling with its quality steps.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>
#include <QTimeZone>
#include <gtest/gtest.h>

#include "backend/compose/compose_staging.h"
#include "backend/files/attach_choice.h"
#include "backend/files/file_upload.h"
#include "backend/files/image_attach.h"
#include "backend/l10n/app_localizations.h"
#include "backend/l10n/l10n_support.h"
#include "core/uue/uue_posting.h"

namespace lw {
namespace attach_rules_test {

const AppLocalizations& en() {
  return lookupAppLocalizations(QStringLiteral("en"));
}

// Builds a target of the wanted kind with placeholder addresses. The imageban target also gets an
// authorization text as its third argument, the others only their URL.
UploadTarget host(UploadHostKind kind) {
  if (kind == UploadHostKind::imageban) {
    return UploadTarget(kind, QUrl(QStringLiteral("https://api.example/v1")),
                        QStringLiteral("TOKEN x"));
  }
  return UploadTarget(kind, QUrl(QStringLiteral("https://files.example/up")));
}

// One row of the table below: the arguments for attachMethodOptions and the rows expected back, in
// their order.
struct OptionCase {
  const char* name;
  QString file;
  qint64 size;
  // Without a value there is no usable upload host, and the upload row must come back disabled.
  std::optional<UploadHostKind> kind;
  // The largest file, in bytes, that may be embedded as text. The cap itself is still allowed:
  // 102400 passes and 102401 does not. The reason shows it divided by 1024, so 102400 reads as 100
  // KB and 2304000 as 2250 KB.
  qint64 cap;
  // When true, a file attach row is expected ahead of the other two.
  bool fileAttach;
  // The rows as "key:enabled:subtitle".
  QStringList rows;
};

TEST(AttachChoice, TheRowsTellWhyTheyCannotBeChosen) {
  // The host names come from the target itself, so the expected reasons follow whatever display
  // name the kind has.
  const QString catbox = host(UploadHostKind::catbox).displayName();
  const QString imageban = host(UploadHostKind::imageban).displayName();
  // The catbox limit is 200,000,000 bytes, while the text counts in units of 1024 × 1024:
  // 200,000,000 / 1,048,576 = 190.7, shown as 191 MB. One byte more still rounds to 191, which is
  // why that reason names the same figure twice. For the PDF the wrong type is the reason given,
  // although the file has 900,000,000 bytes.
  const QList<OptionCase> cases{
      {"exactly the cap embeds",
       u"a.bin"_qs,
       102400,
       UploadHostKind::catbox,
       102400,
       false,
       {u"attach-method-uue:1:As text in the message, ≈ 137.8 KB encoded"_qs,
        u"attach-method-upload:1:"_qs}},
      {"one byte over the cap",
       u"a.bin"_qs,
       102401,
       UploadHostKind::catbox,
       102400,
       false,
       {u"attach-method-uue:0:Over 100 KB — too large to embed"_qs, u"attach-method-upload:1:"_qs}},
      {"the post-file cap",
       u"a.bin"_qs,
       2304001,
       UploadHostKind::catbox,
       2304000,
       false,
       {u"attach-method-uue:0:Over 2250 KB — too large to embed"_qs,
        u"attach-method-upload:1:"_qs}},
      {"one byte encodes to 27 bytes",
       u"a.bin"_qs,
       1,
       UploadHostKind::catbox,
       102400,
       false,
       {u"attach-method-uue:1:As text in the message, ≈ 27 B encoded"_qs,
        u"attach-method-upload:1:"_qs}},
      {"45,000 bytes encode to 60.6 KB",
       u"a.bin"_qs,
       45000,
       UploadHostKind::catbox,
       102400,
       false,
       {u"attach-method-uue:1:As text in the message, ≈ 60.6 KB encoded"_qs,
        u"attach-method-upload:1:"_qs}},
      {"catbox over its decimal limit",
       u"big.iso"_qs,
       200000001,
       UploadHostKind::catbox,
       102400,
       false,
       {u"attach-method-uue:0:Over 100 KB — too large to embed"_qs,
        u"attach-method-upload:0:File is 191 MB; "_qs + catbox + u" accepts up to 191 MB"_qs}},
      {"catbox at its limit",
       u"big.iso"_qs,
       200000000,
       UploadHostKind::catbox,
       102400,
       false,
       {u"attach-method-uue:0:Over 100 KB — too large to embed"_qs, u"attach-method-upload:1:"_qs}},
      {"an image host and a PDF, never size-checked",
       u"paper.pdf"_qs,
       900000000,
       UploadHostKind::imageban,
       102400,
       false,
       {u"attach-method-uue:0:Over 100 KB — too large to embed"_qs,
        u"attach-method-upload:0:"_qs + imageban + u" accepts images only"_qs}},
      {"no usable host",
       u"a.png"_qs,
       10,
       std::nullopt,
       102400,
       false,
       {u"attach-method-uue:1:As text in the message, ≈ 39 B encoded"_qs,
        u"attach-method-upload:0:Set the upload host in Settings first"_qs}},
      {"netmail offers the file attach first",
       u"a.bin"_qs,
       10,
       UploadHostKind::catbox,
       102400,
       true,
       {u"attach-method-file:1:FTS-0001: the file travels beside the netmail; the subject becomes "
        "the file list"_qs,
        u"attach-method-uue:1:As text in the message, ≈ 39 B encoded"_qs,
        u"attach-method-upload:1:"_qs}},
  };
  for (const OptionCase& c : cases) {
    // Stays empty for the case without a kind, which is how a missing host is passed on.
    std::optional<UploadTarget> target;
    if (c.kind) target = host(*c.kind);
    QStringList rows;
    for (const AttachMethodOption& o :
         attachMethodOptions(en(), c.file, c.size, target, c.cap, c.fileAttach)) {
      // A missing subtitle becomes an empty string, so an enabled upload row reads
      // "attach-method-upload:1:" with nothing after the last colon.
      rows.append(o.key + u":"_qs + (o.enabled ? u"1"_qs : u"0"_qs) + u":"_qs +
                  o.subtitle.value_or(QString()));
    }
    EXPECT_EQ(rows, c.rows) << c.name;
  }
  const QList<AttachMethodOption> none =
      attachMethodOptions(en(), u"a.png"_qs, 10, std::nullopt, 102400, false);
  // Without a target the upload row is still offered, and its title falls back to the custom
  // endpoint.
  EXPECT_EQ(none.last().title, u"Upload to Custom endpoint and insert a link"_qs);
}

// The UUE row tells the size of the block the file becomes in the text, in bytes below 1 KB and
// in tenths of a kilobyte above, as the UUE chips show sizes.
TEST(AttachChoice, TheUueRowTellsTheSizeOfTheBlockTheFileBecomes) {
  struct SizeCase {
    QString file;
    qint64 size;
    QString shown;
  };
  // A full line carries 45 bytes in 62 characters: a length character, 60 of data and the line
  // feed. For "a.bin" the begin and end lines add 21, so 144 bytes give 3 × 62 + 14 + 21 = 221.
  // The name counts as well: "holiday-photo.jpg" is 12 characters longer, hence 233. At 740 bytes
  // the block has 1043 bytes and the text changes to kilobytes.
  const QList<SizeCase> cases{
      {u"a.bin"_qs, 1, u"27 B"_qs},        {u"a.bin"_qs, 45, u"83 B"_qs},
      {u"a.bin"_qs, 144, u"221 B"_qs},     {u"holiday-photo.jpg"_qs, 144, u"233 B"_qs},
      {u"a.bin"_qs, 700, u"989 B"_qs},     {u"a.bin"_qs, 740, u"1.0 KB"_qs},
      {u"a.bin"_qs, 45000, u"60.6 KB"_qs}, {u"a.bin"_qs, 102400, u"137.8 KB"_qs},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE((c.file + u' ' + QString::number(c.size)).toStdString());
    const QList<AttachMethodOption> rows =
        attachMethodOptions(en(), c.file, c.size, std::nullopt, 102400, false);
    // The lookup below uses the first row, so the test stops here if that is not the UUE row.
    ASSERT_EQ(rows.first().key, u"attach-method-uue"_qs);
    EXPECT_EQ(rows.first().subtitle, u"As text in the message, ≈ "_qs + c.shown + u" encoded"_qs);
    // What the composer would put into the text.
    const QString block = buildUueAttachmentFrame(QByteArray(c.size, 'x'), c.file);
    // Measuring a frame that was really built ties the promised size to the encoder: a change to
    // the frame's layout that the estimate does not follow fails here.
    EXPECT_EQ(formatUueByteSize(block.size()), c.shown);
  }
}

TEST(AttachChoice, TheHistoryLineHasSevenCleanFields) {
  // The milliseconds are set because the line must carry them: 417 appears as ".417Z".
  const QDateTime when(QDate(2025, 3, 1), QTime(9, 15, 2, 417), QTimeZone::utc());
  const UploadTarget target = host(UploadHostKind::catbox);
  const UploadResult plain{QUrl(u"https://files.example/x.bin"_qs), std::nullopt, std::nullopt};
  // The pipe separates the fields and a line break would end the line, so each such character in
  // the name becomes an underscore: the pipe gives one, CR and LF give two. A missing token or
  // expiry is written as "-", which keeps the number of fields constant.
  EXPECT_EQ(uploadHistoryLine(when, target, u"a|b\r\nc.bin"_qs, plain),
            u"v1|2025-03-01T09:15:02.417Z|"_qs + target.displayName() +
                u"|a_b__c.bin|https://files.example/x.bin|token=-|expires=-"_qs);
  const QDateTime expires(QDate(2025, 4, 1), QTime(0, 0), QTimeZone::utc());
  const UploadResult full{QUrl(u"https://files.example/y"_qs), u"t|k"_qs, expires};
  EXPECT_TRUE(
      uploadHistoryLine(when.toLocalTime(), target, u"y"_qs, full)
          .endsWith(u"|https://files.example/y|token=t_k|expires=2025-04-01T00:00:00.000Z"_qs));
  // The token "t|k" holds a separator of its own. Had it been written unchanged, the split would
  // give eight parts.
  EXPECT_EQ(uploadHistoryLine(when, target, u"y"_qs, full).split(u'|').size(), 7);
}

TEST(ImageNames, ImagesJpegNamesAndPickedNames) {
  for (const char* name :
       {"a.JPG", "b.jpeg", "c.png", "d.gif", "e.webp", "f.bmp", "g.tif", "h.TIFF"})
    EXPECT_TRUE(looksLikeImageName(QString::fromLatin1(name))) << name;
  // The last extension decides, and it needs a dot and a base name: "png" alone is no image and
  // neither is "x.jpg.zip". HEIC is not among the accepted types.
  for (const char* name : {"IMG_1234.HEIC", "png", "notes", "a.pdf", "x.jpg.zip"})
    EXPECT_FALSE(looksLikeImageName(QString::fromLatin1(name))) << name;
  EXPECT_EQ(jpegBaseName(u"scan.tiff"_qs), u"scan.jpg"_qs);
  EXPECT_EQ(jpegBaseName(u"notes"_qs), u"notes.jpg"_qs);
  // A leading dot does not start an extension, so the whole name is kept and ".jpg" is added.
  EXPECT_EQ(jpegBaseName(u".hidden"_qs), u".hidden.jpg"_qs);
  EXPECT_EQ(jpegBaseName(u"photo.png"_qs), u"photo.jpg"_qs);
  const QDateTime at(QDate(2025, 3, 1), QTime(9, 15, 2));
  // The picked name keeps only the extension of the source, in lower case. The rest is the prefix
  // and the time to the second.
  EXPECT_EQ(pickedImageName(u"image_"_qs, at, u"shot.PNG"_qs), u"image_20250301_091502.png"_qs);
  EXPECT_EQ(pickedImageName(u"photo_"_qs, at, u"IMG_1234.HEIC"_qs),
            u"photo_20250301_091502.heic"_qs);
  // A source without an extension gets "jpg".
  EXPECT_EQ(pickedImageName(u"photo_"_qs, at, u"capture"_qs), u"photo_20250301_091502.jpg"_qs);
}

// A JPEG start, then the given segments: (marker, payload) with the length written for us.
QByteArray jpegWith(const QList<std::pair<uchar, QByteArray>>& segments) {
  // The size is given because these are raw bytes, not text.
  QByteArray out("\xFF\xD8", 2);
  for (const auto& [marker, payload] : segments) {
    out.append(char(0xFF));
    out.append(char(marker));
    // The length field of a JPEG segment counts its own two bytes but not the marker, and it is
    // stored high byte first. A 14-byte payload is therefore written as 00 10. Payloads must stay
    // within 65533 bytes for the sum to fit.
    const int len = payload.size() + 2;
    out.append(char(len >> 8));
    out.append(char(len & 0xFF));
    out.append(payload);
  }
  // A start of scan closes the headers. No picture data follows, which is enough for a reader of
  // segments.
  out.append("\xFF\xDA", 2);
  return out;
}

// An EXIF APP1 payload with one IFD entry (tag, value) in the given byte order.
QByteArray exifPayload(bool little, quint16 tag, quint16 value, int entries = 1) {
  // Writes 16 bits in the order chosen for the whole payload. The value 6 becomes 06 00 when
  // little-endian and 00 06 otherwise.
  auto put16 = [little](QByteArray& b, quint16 v) {
    if (little) {
      b.append(char(v & 0xFF));
      b.append(char(v >> 8));
    } else {
      b.append(char(v >> 8));
      b.append(char(v & 0xFF));
    }
  };
  // The explicit size keeps the two zero bytes that belong to the signature. A plain C string
  // would end at the first of them.
  QByteArray p("Exif\0\0", 6);
  // The TIFF header starts here with its byte order mark, and offsets inside the payload count
  // from this point, not from the start of the signature.
  p.append(little ? "II" : "MM");
  put16(p, 42);
  // The IFD right after the 8-byte header.
  if (little) {
    p.append(QByteArray("\x08\x00\x00\x00", 4));
  } else {
    p.append(QByteArray("\x00\x00\x00\x08", 4));
  }
  put16(p, static_cast<quint16>(entries));
  for (int i = 0; i < entries; ++i) {
    // The wanted tag goes into the last entry and filler entries with another tag come before it,
    // so with three entries a reader has to walk past two.
    put16(p, i == entries - 1 ? tag : 0x010F);
    put16(p, 3);  // SHORT
    // The count of values takes four bytes and is 1 here.
    p.append(little ? QByteArray("\x01\x00\x00\x00", 4) : QByteArray("\x00\x00\x00\x01", 4));
    // The value field has four bytes. A SHORT sits in the first two in either byte order, and the
    // next line pads the rest, which makes each entry 12 bytes long.
    put16(p, i == entries - 1 ? value : 0);
    put16(p, 0);
  }
  return p;
}

TEST(JpegOrientation, ReadsOnlyWhatChecksOut) {
  struct Case {
    const char* name;
    QByteArray bytes;
    std::optional<int> expected;
  };
  // Two entries, the second (the orientation) cut off four bytes before its end.
  const QByteArray crossing = jpegWith({{0xE1, exifPayload(true, 0x0112, 6, 2).chopped(4)}});
  // With two entries the payload has 6 + 8 + 2 + 24 = 40 bytes, so the cut one ends at 36, in the
  // middle of the second entry, while the entry count still says two. Orientations are accepted up
  // to 8, and 9 yields nothing. An APP1 of four bytes is passed over, but a longer one without the
  // EXIF signature ends the search, even with a good one behind it.
  const QList<Case> cases{
      {"no SOI", QByteArray("\x00\xD8\xFF\xE1", 4), std::nullopt},
      {"too short", QByteArray("\xFF\xD8", 2), std::nullopt},
      {"a bad marker", QByteArray("\xFF\xD8\x12\x34\x00\x10", 6), std::nullopt},
      {"little-endian", jpegWith({{0xE1, exifPayload(true, 0x0112, 6)}}), 6},
      {"big-endian", jpegWith({{0xE1, exifPayload(false, 0x0112, 8)}}), 8},
      {"after an APP0",
       jpegWith({{0xE0, QByteArray(14, 'j')}, {0xE1, exifPayload(true, 0x0112, 3)}}), 3},
      {"the tag after another entry", jpegWith({{0xE1, exifPayload(false, 0x0112, 5, 3)}}), 5},
      {"an XMP APP1 first decides",
       jpegWith({{0xE1, QByteArray("http://ns.adobe.com/xap/1.0/")},
                 {0xE1, exifPayload(true, 0x0112, 6)}}),
       std::nullopt},
      {"a short APP1 is skipped",
       jpegWith({{0xE1, QByteArray(4, 'x')}, {0xE1, exifPayload(true, 0x0112, 7)}}), 7},
      {"value 9", jpegWith({{0xE1, exifPayload(true, 0x0112, 9)}}), std::nullopt},
      {"no orientation entry", jpegWith({{0xE1, exifPayload(true, 0x0110, 6)}}), std::nullopt},
      {"an entry crossing the end", crossing, std::nullopt},
      {"a segment beyond the data", QByteArray("\xFF\xD8\xFF\xE1\x40\x00Exif", 10), std::nullopt},
      {"start of scan first", QByteArray("\xFF\xD8\xFF\xDA\x00\x10", 6), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(jpegExifOrientation(c.bytes), c.expected) << c.name;
}

TEST(ImageScale, FittedSizesAndTheOffers) {
  // The longer side becomes the limit and the other follows in proportion: 3000 × 1024 / 4000 =
  // 768.
  EXPECT_EQ(scaledDims(4000, 3000, 1024), QSize(1024, 768));
  EXPECT_EQ(scaledDims(3000, 4000, 1024), QSize(768, 1024));
  // A picture already within the limit keeps its size; it is never enlarged.
  EXPECT_EQ(scaledDims(800, 600, 1024), QSize(800, 600));
  // In proportion the short side would be 1 × 800 / 5000 = 0.16. It is held at one pixel, since a
  // side of zero would leave no picture.
  EXPECT_EQ(scaledDims(5000, 1, 800), QSize(800, 1));
  EXPECT_EQ(scaledDims(1, 5000, 800), QSize(1, 800));
  EXPECT_EQ(scaledDims(2000, 2000, 1024), QSize(1024, 1024));
  // 1000 × 1600 / 2000 = 800 exactly; 1003 × 1024 / 2048 = 501.5 rounds away from zero.
  EXPECT_EQ(scaledDims(2048, 1003, 1024), QSize(1024, 502));

  auto texts = [](const QList<ImageScaleOption>& options) {
    QStringList out;
    for (const ImageScaleOption& o : options) out.append(o.text);
    return out;
  };
  EXPECT_EQ(texts(imageScaleOptions(en(), 1200, 900, 150000)),
            (QStringList{u"Original — 1200×900 (147 KB)"_qs, u"Fit to 1024 px — 1024×768"_qs,
                         u"Fit to 800 px — 800×600"_qs}));
  // A limit is offered only if it is below the longer side, so 801 pixels rule out 1024 but still
  // allow 800. The height is 600 × 800 / 801 = 599.25, shown as 599.
  EXPECT_EQ(texts(imageScaleOptions(en(), 801, 600, 1000)),
            (QStringList{u"Original — 801×600 (1 KB)"_qs, u"Fit to 800 px — 800×599"_qs}));
}

// A JPEG of noise (hard to compress) with an optional EXIF orientation.
QByteArray noiseJpeg(int w, int h, std::optional<int> orientation = std::nullopt,
                     int quality = 95) {
  QImage image(w, h, QImage::Format_RGB32);
  // A fixed seed gives the same pixels in every run, so the sizes compared in the tests do not
  // vary by chance.
  QRandomGenerator random(7);
  for (int y = 0; y < h; ++y) {
    // Format_RGB32 stores each pixel as one 32-bit QRgb, which is what allows the line to be
    // filled through this pointer.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) line[x] = random.generate() | 0xFF000000u;
  }
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(quality);
  EXPECT_TRUE(writer.write(image));
  if (!orientation) return out;
  // Put an EXIF APP1 right after the SOI.
  const QByteArray payload = exifPayload(false, 0x0112, static_cast<quint16>(*orientation));
  QByteArray app1("\xFF\xE1", 2);
  // The same length rule as in jpegWith: the 28-byte payload with one entry is announced as 30.
  const int len = payload.size() + 2;
  app1.append(char(len >> 8));
  app1.append(char(len & 0xFF));
  app1.append(payload);
  // The first two bytes are the SOI, which must stay in front. All that the writer produced after
  // it follows the new segment unchanged.
  return out.left(2) + app1 + out.mid(2);
}

QSize decodedSize(const QByteArray& jpeg) {
  QImage image;
  // Bytes that do not decode leave a null image of size 0 × 0, so a comparison with a real size
  // fails.
  image.loadFromData(jpeg, "JPEG");
  return image.size();
}

TEST(ImageScale, ProbeTurnsForTheOrientationAndDownscalingFitsTheBudget) {
  // Orientation 6 is a quarter turn and swaps the sides. Orientation 3 is a half turn and leaves
  // them as stored.
  EXPECT_EQ(probeImageSize(noiseJpeg(400, 300, 6)), QSize(300, 400));
  EXPECT_EQ(probeImageSize(noiseJpeg(400, 300, 3)), QSize(400, 300));
  EXPECT_EQ(probeImageSize(QByteArray("not an image")), std::nullopt);

  // Turned upright while scaled: stored 4000 × 3000 with orientation 6 stands as 768 × 1024.
  const QByteArray turned = noiseJpeg(1600, 1200, 6, 60);
  // The stored 1600 × 1200 stands as 1200 × 1600 once turned, and 1200 × 1024 / 1600 = 768 gives
  // the width. The fields are the bytes, the longest side, the starting quality and the optional
  // byte budget.
  const std::optional<QByteArray> upright = downscaleToJpeg({turned, 1024, 85, std::nullopt});
  ASSERT_TRUE(upright);
  EXPECT_EQ(decodedSize(*upright), QSize(768, 1024));

  // At 800 px noise stays over 100 KB whatever the quality: the quality-65 result is kept.
  const QByteArray noisy = noiseJpeg(1200, 900);
  const std::optional<QByteArray> atBudget = downscaleToJpeg({noisy, 800, 85, kDownscaleBudget});
  ASSERT_TRUE(atBudget);
  EXPECT_EQ(decodedSize(*atBudget), QSize(800, 600));
  // The same picture without a budget stays at quality 85 and serves as the measure for the
  // budgeted one.
  const std::optional<QByteArray> at85 = downscaleToJpeg({noisy, 800, 85, std::nullopt});
  ASSERT_TRUE(at85);
  // Shows that the first attempt really exceeds the budget. Otherwise the quality steps would not
  // have been needed and the next check would say nothing about them.
  EXPECT_GT(at85->size(), kDownscaleBudget);
  EXPECT_LT(atBudget->size(), at85->size());
  // A result still over the budget is returned and not refused: the budget drives the quality
  // steps but is no hard limit.
  EXPECT_GT(atBudget->size(), kDownscaleBudget);

  // A correct SOI is not enough. Data that cannot be decoded gives no result instead of an
  // exception.
  EXPECT_EQ(downscaleToJpeg({QByteArray("\xFF\xD8garbage", 9), 800, 85, std::nullopt}),
            std::nullopt);
}

}  // namespace attach_rules_test
}  // namespace lw
