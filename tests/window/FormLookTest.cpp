// The form's font made the application's font before the window is built, and the group-box
// frame loaded ahead of the first paint: the window and the message boxes look the same, pixel
// for pixel, as when each is built the old way.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPixmapCache>
#include <QStackedWidget>
#include <array>
#include <vector>

#include "FormLook.h"
#include "WindowHarness.h"

namespace kelvaro::testing {
namespace {

constexpr std::array<const char*, 3> OtherWindows{"QMessageBox", "QMenu", "QTipLabel"};

// Every page of one window, drawn offscreen: a device whose record shows every optional label,
// the write protection and the warning included, so that every font of the form is drawn.
std::vector<QImage> GrabPages() {
    WindowFixture fixture;
    fixture.QueueReplies({FoundedReply({1, 2, 3, 4, 5, 6}, {{field::Capabilities, 0xFF},
                                                            {field::CapabilitiesExt, 1},
                                                            {field::SavedFlags, 0x27},
                                                            {field::SavedIpSource, 3},
                                                            {field::CurrentIpSource, 16}})});
    TMainWindow& window = fixture.Build();
    window.show();
    auto* pages = fixture.Get<QStackedWidget>("PageControl1");
    std::vector<QImage> images;
    for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        images.push_back(window.grab().toImage());
    }
    return images;
}

QImage GrabBox(QMessageBox::Icon icon, const QString& title, const QString& text,
               QWidget* owner = nullptr) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, owner);
    box.show();
    const QImage image = box.grab().toImage();
    box.close();
    return image;
}

// The error box owned by no window; the warnings owned by a window in the form's font, as the
// write handler's are.
std::vector<QImage> GrabBoxes() {
    QWidget owner;
    owner.setFont(FormBaseFont());
    return {GrabBox(QMessageBox::Critical, QStringLiteral("Window_tests"),
                    QStringLiteral("UDP port 5002 is in use.")),
            GrabBox(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Select device!"), &owner),
            GrabBox(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Retype parameters!"), &owner)};
}

// The application's fonts as they were before the test, put back after it.
class FormLookTest : public ::testing::Test {
protected:
    void SetUp() override {
        application_ = QApplication::font();
        for (std::size_t i = 0; i < OtherWindows.size(); ++i)
            others_[i] = QApplication::font(OtherWindows[i]);
    }
    void TearDown() override {
        QApplication::setFont(application_);
        for (std::size_t i = 0; i < OtherWindows.size(); ++i)
            if (others_[i] != application_) QApplication::setFont(others_[i], OtherWindows[i]);
    }

    QFont application_;
    std::array<QFont, OtherWindows.size()> others_;
};

TEST_F(FormLookTest, TheWindowAndTheMessageBoxesLookAsTheyDidPixelForPixel) {
    const std::vector<QImage> pagesBefore = GrabPages();
    const std::vector<QImage> boxesBefore = GrabBoxes();

    UseFormFontForApplication();
    PreloadGroupBoxFrame();
    ASSERT_EQ(QApplication::font(), FormBaseFont());

    const std::vector<QImage> pagesAfter = GrabPages();
    const std::vector<QImage> boxesAfter = GrabBoxes();
    ASSERT_EQ(pagesAfter.size(), pagesBefore.size());
    for (std::size_t page = 0; page < pagesBefore.size(); ++page) {
        SCOPED_TRACE(page);
        EXPECT_FALSE(pagesBefore[page].isNull());
        EXPECT_TRUE(pagesAfter[page] == pagesBefore[page]);
    }
    for (std::size_t box = 0; box < boxesBefore.size(); ++box) {
        SCOPED_TRACE(box);
        EXPECT_FALSE(boxesBefore[box].isNull());
        EXPECT_TRUE(boxesAfter[box] == boxesBefore[box]);
    }
}

TEST_F(FormLookTest, WindowsOtherThanTheFormKeepTheFontTheyHad) {
    UseFormFontForApplication();
    for (std::size_t i = 0; i < OtherWindows.size(); ++i) {
        SCOPED_TRACE(OtherWindows[i]);
        EXPECT_EQ(QApplication::font(OtherWindows[i]), others_[i]);
        EXPECT_NE(QApplication::font(OtherWindows[i]), FormBaseFont());
    }
}

// Qt loads the style's frame through the pixmap cache: the pixmap it gets is the one put there
// ahead of it, so the file is never read with format probing.
TEST_F(FormLookTest, FusionTakesTheGroupBoxFrameFromTheCacheOnQt64) {
    if (GroupBoxFramePixmapKey().isEmpty())
        GTEST_SKIP() << "the frame is preloaded only under Fusion on Qt 6.4";
    QPixmapCache::clear();
    PreloadGroupBoxFrame();
    QPixmap preloaded;
    ASSERT_TRUE(QPixmapCache::find(GroupBoxFramePixmapKey(), &preloaded));
    const QPixmap loaded(
        QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"));
    EXPECT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.cacheKey(), preloaded.cacheKey());
}

}  // namespace
}  // namespace kelvaro::testing
