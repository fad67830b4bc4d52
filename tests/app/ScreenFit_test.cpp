// The main window on a screen smaller than the window was drawn for.
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include "AppFixture.h"
#include "ScreenFit.h"

namespace {

// Inside the area the rectangle is unchanged. Past an edge it is moved back: 1366 − 1106 = 260 and
// 768 − 667 = 101, or on the second screen 1366 + 1920 − 1106 = 2180. A side longer than the area
// is cut to the area's length at its start. An empty area leaves the rectangle as it was.
TEST(FitIntoAreaTest, KeepsWhatFitsAndMovesOrShrinksTheRestIntoTheArea)
{
    struct Case {
        const char* name;
        QRect wanted, area, fitted;
    };
    const Case cases[] = {
        {"fits", {300, 300, 1106, 667}, {0, 0, 1920, 1080}, {300, 300, 1106, 667}},
        {"fits exactly", {0, 0, 1366, 768}, {0, 0, 1366, 768}, {0, 0, 1366, 768}},
        {"off the right and bottom", {300, 300, 1106, 667}, {0, 0, 1366, 768}, {260, 101, 1106, 667}},
        {"below a panel at the top", {300, 0, 400, 300}, {0, 30, 1366, 738}, {300, 30, 400, 300}},
        {"above a panel at the bottom", {300, 300, 1106, 667}, {0, 0, 1366, 728}, {260, 61, 1106, 667}},
        {"off the left and top", {-50, -20, 200, 100}, {0, 0, 800, 600}, {0, 0, 200, 100}},
        {"larger than the area", {300, 300, 1106, 667}, {0, 0, 1024, 600}, {0, 0, 1024, 600}},
        {"wider only", {300, 300, 1106, 667}, {0, 0, 1024, 1080}, {0, 300, 1024, 667}},
        {"on a second screen", {1400, 300, 1106, 667}, {1366, 0, 1920, 1080}, {1400, 300, 1106, 667}},
        {"off a second screen", {3000, 300, 1106, 667}, {1366, 0, 1920, 1080}, {2180, 300, 1106, 667}},
        {"no screen known", {300, 300, 1106, 667}, {}, {300, 300, 1106, 667}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitIntoArea(c.wanted, c.area), c.fitted) << c.name;
}

// The same main-form fixture, used here to show the real window on the test screen.
class PlacementTest : public apptest::AppTest {};

// The tests' screen is 1366 x 768: the window (1106 x 667 at 300, 300) would reach below it.
TEST_F(PlacementTest, TheWindowKeepsItsSizeAndMovesWhollyOntoASmallScreen)
{
    Form().show();
    // Geometry is read only after the window is exposed, so the placement on show has already been
    // applied.
    ASSERT_TRUE(apptest::WaitUntil([this] { return Form().windowHandle()->isExposed(); }));
    const QRect area = Form().screen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1366, 768));
    EXPECT_EQ(Form().size(), QSize(1106, 667));
    // frameGeometry includes the title bar and frame, so the whole window, not just its client
    // part, must lie in the available area.
    EXPECT_TRUE(area.contains(Form().frameGeometry())) << Form().frameGeometry().y();
    // The bottom panel with the countdown and the buttons shows.
    for (const char* name : {"Label10", "Button6", "BitBtn2", "BitBtn1"}) {
        auto* w = Control<QWidget>(name);
        // Each control's rectangle is mapped to global coordinates so it can be compared with the
        // screen's area.
        EXPECT_TRUE(area.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()))) << name;
    }
}

} // namespace
