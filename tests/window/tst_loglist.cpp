#include <window/loglist.h>
#include <window/publishpacer.h>

#include <support/waits.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

class TestLogList : public QObject {
    Q_OBJECT

private slots:
    void addLog_keepsLinesAsGiven_data();
    void addLog_keepsLinesAsGiven();
    void addLog_atCapacity_clearsAndKeepsTheNewLine();
    void addLog_atCapacity_carriesTheNewestDropLine();
    void addLog_newestLineComesIntoView();
    void pacer_leadingFewAtOnceThenOneAFrame_data();
    void pacer_leadingFewAtOnceThenOneAFrame();
    void scrolling_reachesTheEndOfTheWidestLine_data();
    void scrolling_reachesTheEndOfTheWidestLine();
    void scrolling_rangeShrinksAfterTheClear();
    void scrolling_afterTheClear_reachesANewShorterLongLine();
    void scrolling_followsAFontChange();
    void scrolling_showsWhatAFullRepaintShows_data();
    void scrolling_showsWhatAFullRepaintShows();
    void keys_moveTheCurrentLine_data();
    void keys_moveTheCurrentLine();
    void keys_leftAndRightScrollAlongTheLines();
    void select_shiftClickTakesTheLinesBetween();
    void select_dragOverLinesTakesThem();
    void copy_selectedLinesAsPlainText();
    void copy_allWithSelectAll();
    void contextMenu_offersCopy();
    void save_everyLineAsUtf8Text();
    void save_failureNamesTheFile();
    void clear_takesTheCarriedLineToo();

private:
    // The rows the view lays out one under another from the top, found by
    // asking it what sits at each row's height.
    static int DisplayedRows(LogList &list)
    {
        QCoreApplication::processEvents(); // the view lays out on a posted event
        const int height = list.sizeHintForRow(0);
        int rows = 0;
        while (list.indexAt(QPoint(1, rows * height + height / 2)).row() == rows)
            ++rows;
        return rows;
    }

    // What the view draws for a row, once the list has shown its new lines.
    static QString Shown(const LogList &list, int row)
    {
        if (!QTest::qWaitFor([&] { return list.model()->rowCount() > row; }, GenerousWaitMs))
            return QStringLiteral("<row %1 never shown>").arg(row);
        return list.model()->index(row, 0).data(Qt::DisplayRole).toString();
    }
};

void TestLogList::addLog_keepsLinesAsGiven_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Udp1_Ready" << "Udp1_Ready" << "Udp1_Ready";
    QTest::newRow("empty line") << "" << "" << "";
    QTest::newRow("leading tab is an indent") << "\tMode = 4" << "\tMode = 4" << "    Mode = 4";
    QTest::newRow("tab inside stays") << "a\tb" << "a\tb" << "a\tb";
    QTest::newRow("zero byte never reaches the view raw")
        << QString::fromUtf16(u"GP\0S", 4) << "GP.S" << "GP.S";
    QTest::newRow("line break keeps one row") << "a\nb" << "a.b" << "a.b";
    QTest::newRow("DEL is a control character too") << "a\x7f" "b" << "a.b" << "a.b";
    QTest::newRow("Japanese") << "■ メッセージを受信しました" << "■ メッセージを受信しました"
                              << "■ メッセージを受信しました";
}

void TestLogList::addLog_keepsLinesAsGiven()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    LogList list;
    list.AddLog(QStringLiteral("first"));
    list.AddLog(text);
    QCOMPARE(list.Count(), 2);
    QCOMPARE(list.Line(1), stored);
    QCOMPARE(Shown(list, 1), shown);
}

void TestLogList::addLog_atCapacity_clearsAndKeepsTheNewLine()
{
    LogList list(nullptr, 3);
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    for (const char *line : {"one", "two", "three"})
        list.AddLog(QString::fromLatin1(line));
    QCOMPARE(list.Count(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 3, GenerousWaitMs);

    QSignalSpy shown(list.model(), &QAbstractItemModel::rowsInserted);
    list.AddLog(QStringLiteral("four"));
    QCOMPARE(list.Count(), 1);
    QCOMPARE(list.Line(0), QStringLiteral("four"));
    // The view is never told of rows the log no longer holds: until the
    // frame shows the new line it has none, then that one.
    QCOMPARE_LE(list.model()->rowCount(), list.Count());
    QCOMPARE_LE(DisplayedRows(list), list.Count());
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, GenerousWaitMs);
    QCOMPARE(list.model()->rowCount(), 1);
    QCOMPARE(DisplayedRows(list), 1);

    // Logging goes on normally after the clear.
    list.AddLog(QStringLiteral("five"));
    QCOMPARE(list.Count(), 2);
    QCOMPARE(list.Line(1), QStringLiteral("five"));
    QTRY_COMPARE_WITH_TIMEOUT(DisplayedRows(list), 2, GenerousWaitMs);
    QCOMPARE(Shown(list, 1), QStringLiteral("five"));
}

void TestLogList::addLog_atCapacity_carriesTheNewestDropLine()
{
    LogList list(nullptr, 4);
    const auto lines = [&] {
        QStringList all;
        for (int row = 0; row < list.Count(); ++row)
            all << list.Line(row);
        return all;
    };
    list.AddLog(std::string_view("a"));
    list.AddLog(std::string_view("drop 1"), LogList::Kind::CarriedOverClears);
    for (const std::string_view line : {"b", "c", "d", "e", "f"})
        list.AddLog(line);
    // Cleared once at "d": the drop line goes on at the top, then what did not fit.
    QCOMPARE(lines(), (QStringList{"drop 1", "d", "e", "f"}));
    list.AddLog(std::string_view("g"));
    QCOMPARE(lines(), (QStringList{"drop 1", "g"})); // and through every clear after
    list.AddLog(std::string_view("h"));
    list.AddLog(std::string_view("i"));
    // A newer drop line that does not fit replaces it at once.
    list.AddLog(std::string_view("drop 2"), LogList::Kind::CarriedOverClears);
    QCOMPARE(lines(), (QStringList{"drop 2"}));
    for (const std::string_view line : {"j", "k", "l", "m"})
        list.AddLog(line);
    QCOMPARE(lines(), (QStringList{"drop 2", "m"}));
}

void TestLogList::addLog_newestLineComesIntoView()
{
    LogList list(nullptr, 1000);
    list.resize(400, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    for (int i = 0; i < 500; ++i)
        list.AddLog(QStringLiteral("line %1").arg(i));

    const auto newest = [&] { return list.model()->index(499, 0); };
    QTRY_VERIFY_WITH_TIMEOUT(newest().isValid() && list.viewport()->rect().contains(list.visualRect(newest())), GenerousWaitMs);
    QVERIFY(list.verticalScrollBar()->value() > 0);
}

void TestLogList::pacer_leadingFewAtOnceThenOneAFrame_data()
{
    QTest::addColumn<QList<int>>("publishedAt"); // ms
    QTest::addColumn<int>("askedAt");
    QTest::addColumn<int>("delay");
    const int frame = int(PublishPacer::FrameMs);
    const int leading = int(PublishPacer::LeadingDelayMs);
    QTest::newRow("idle log: at once") << QList<int>{} << 0 << leading;
    QTest::newRow("the last of the leading few: at once") << QList<int>{1, 2, 3} << 4 << leading;
    QTest::newRow("past the leading few: at the next frame") << QList<int>{1, 2, 3, 4} << 5 << frame - 4;
    QTest::newRow("a frame on: one more at once") << QList<int>{1, 2, 3, 4} << frame + 1 << leading;
    QTest::newRow("a flood: one a frame") << QList<int>{1, 2, 3, 4, frame + 1} << frame + 2 << frame - 1;
    QTest::newRow("a long idle earns the leading few, no more")
        << QList<int>{1, 2, 3, 4, 1000, 1001, 1002, 1003} << 1004 << frame - 4;
}

void TestLogList::pacer_leadingFewAtOnceThenOneAFrame()
{
    QFETCH(QList<int>, publishedAt);
    QFETCH(int, askedAt);
    QFETCH(int, delay);
    PublishPacer pacer;
    for (const int ms : publishedAt) {
        QCOMPARE(pacer.DelayMs(ms), PublishPacer::LeadingDelayMs); // each was allowed when it came
        pacer.Published(ms);
    }
    QCOMPARE(pacer.DelayMs(askedAt), std::int64_t(delay));
}

namespace {
// An error line long enough to need scrolling, its reason at its end.
QString LongLine()
{
    return QStringLiteral("Command1Err:サーバー名「%1」は解決できませんでした")
        .arg(QString(120, u'x'));
}

// The pixels the view must scroll over to show the whole of `line`.
int ReachNeeded(const LogList &list, const QString &shown)
{
    return QFontMetrics(list.font()).horizontalAdvance(shown);
}

int Reach(const LogList &list)
{
    return list.horizontalScrollBar()->maximum() + list.viewport()->width();
}
} // namespace

void TestLogList::scrolling_reachesTheEndOfTheWidestLine_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("widest");
    QTest::addColumn<QString>("widestShown");
    const QString longLine = LongLine();
    QTest::newRow("long line before short ones")
        << QStringList{"Udp1_Ready", longLine, "Udp1.Send...", "Udp1_Sent"} << 1 << longLine;
    QTest::newRow("long line last") << QStringList{"Udp1_Ready", longLine} << 1 << longLine;
    QTest::newRow("leading tabs count as shown")
        << QStringList{"\t" + longLine, longLine, "short"} << 0 << "    " + longLine;
}

void TestLogList::scrolling_reachesTheEndOfTheWidestLine()
{
    QFETCH(QStringList, lines);
    QFETCH(int, widest);
    QFETCH(QString, widestShown);
    LogList list;
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    for (const QString &line : lines)
        list.AddLog(line);
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), lines.size(), GenerousWaitMs);
    QCOMPARE(Shown(list, widest), widestShown);

    QTRY_VERIFY_WITH_TIMEOUT(Reach(list) >= ReachNeeded(list, widestShown), GenerousWaitMs);
    // Scrolled fully right, the widest row is still drawn where its end lies.
    list.horizontalScrollBar()->setValue(list.horizontalScrollBar()->maximum());
    const QRect row = list.visualRect(list.model()->index(widest, 0));
    QVERIFY(row.right() >= list.viewport()->width() - 1);
}

void TestLogList::scrolling_rangeShrinksAfterTheClear()
{
    LogList list(nullptr, 3);
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    for (const QString &line : {LongLine(), QStringLiteral("two"), QStringLiteral("three")})
        list.AddLog(line);
    QTRY_VERIFY_WITH_TIMEOUT(Reach(list) >= ReachNeeded(list, LongLine()), GenerousWaitMs);

    // The clear drops the long line: short lines need no scrolling.
    list.AddLog(QStringLiteral("four"));
    list.AddLog(QStringLiteral("five"));
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 2, GenerousWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(list.horizontalScrollBar()->maximum(), 0, GenerousWaitMs);
    QVERIFY(Reach(list) < ReachNeeded(list, LongLine()));
}

void TestLogList::scrolling_afterTheClear_reachesANewShorterLongLine()
{
    LogList list(nullptr, 3);
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    const QString longer = LongLine() + LongLine();
    for (const QString &line : {longer, QStringLiteral("two"), QStringLiteral("three")})
        list.AddLog(line);
    QTRY_VERIFY_WITH_TIMEOUT(Reach(list) >= ReachNeeded(list, longer), GenerousWaitMs);

    // After the clear a line wider than the view but narrower than the one
    // cleared away is the widest again, and its end can be reached.
    for (const QString &line : {QStringLiteral("four"), LongLine(), QStringLiteral("five")})
        list.AddLog(line);
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 3, GenerousWaitMs);
    QVERIFY(ReachNeeded(list, LongLine()) > list.viewport()->width());
    QTRY_VERIFY_WITH_TIMEOUT(Reach(list) >= ReachNeeded(list, LongLine()), GenerousWaitMs);
    QVERIFY(Reach(list) < ReachNeeded(list, longer));
}

void TestLogList::scrolling_followsAFontChange()
{
    LogList list;
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.AddLog(LongLine());
    list.AddLog(QStringLiteral("short"));
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 2, GenerousWaitMs);

    QFont larger = list.font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    list.setFont(larger);
    QVERIFY(ReachNeeded(list, LongLine()) > 2 * 300);
    QTRY_VERIFY_WITH_TIMEOUT(Reach(list) >= ReachNeeded(list, LongLine()), GenerousWaitMs);
}

void TestLogList::scrolling_showsWhatAFullRepaintShows_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<int>("action");
    QTest::newRow("a line up") << true << int(QAbstractSlider::SliderSingleStepSub);
    QTest::newRow("a page up") << true << int(QAbstractSlider::SliderPageStepSub);
    QTest::newRow("to the top") << true << int(QAbstractSlider::SliderToMinimum);
    QTest::newRow("along the lines") << false << int(QAbstractSlider::SliderSingleStepAdd);
}

// Scrolling moves what is already painted and paints only what it exposes:
// what the window shows then must be what painting it all anew shows.
void TestLogList::scrolling_showsWhatAFullRepaintShows()
{
    QFETCH(bool, vertical);
    QFETCH(int, action);
    LogList list;
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    for (int i = 0; i < 100; ++i)
        list.AddLog(QStringLiteral("line %1 ").arg(i).repeated(1 + i % 10));
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 100, GenerousWaitMs);
    QScrollBar *bar = vertical ? list.verticalScrollBar() : list.horizontalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, GenerousWaitMs);
    if (!vertical)
        list.scrollToTop();
    // What the platform was last given to show, not a fresh rendering.
    const auto onScreen = [&list] {
        QCoreApplication::processEvents();
        return list.screen()->grabWindow(list.winId()).toImage();
    };
    onScreen();
    const int before = bar->value();
    bar->triggerAction(QAbstractSlider::SliderAction(action));
    QVERIFY(bar->value() != before);
    const QImage scrolled = onScreen();
    list.viewport()->repaint();
    QCOMPARE(scrolled, onScreen());
}

void TestLogList::keys_moveTheCurrentLine_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to"); // -1: a page below `from`, as many lines as the view shows
    QTest::newRow("down") << 3 << int(Qt::Key_Down) << 4;
    QTest::newRow("up") << 3 << int(Qt::Key_Up) << 2;
    QTest::newRow("up from the first stays") << 0 << int(Qt::Key_Up) << 0;
    QTest::newRow("down from the last stays") << 99 << int(Qt::Key_Down) << 99;
    QTest::newRow("home") << 50 << int(Qt::Key_Home) << 0;
    QTest::newRow("end") << 3 << int(Qt::Key_End) << 99;
    QTest::newRow("page down") << 3 << int(Qt::Key_PageDown) << -1;
    QTest::newRow("page down near the end stops at the last") << 98 << int(Qt::Key_PageDown) << 99;
}

void TestLogList::keys_moveTheCurrentLine()
{
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);
    LogList list;
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    for (int i = 0; i < 100; ++i)
        list.AddLog(QStringLiteral("line %1").arg(i));
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 100, GenerousWaitMs);
    list.setFocus();
    list.setCurrentIndex(list.model()->index(from, 0));
    QTest::keyClick(&list, Qt::Key(key));
    const int page = list.viewport()->height() / list.sizeHintForRow(0);
    QCOMPARE(list.currentIndex().row(), to < 0 ? from + page : to);
    // The new current line is in view, and the only one selected.
    QVERIFY(list.viewport()->rect().contains(list.visualRect(list.currentIndex())));
    QCOMPARE(list.SelectedText(), list.Line(list.currentIndex().row()));
}

void TestLogList::keys_leftAndRightScrollAlongTheLines()
{
    LogList list;
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.AddLog(LongLine());
    QTRY_VERIFY_WITH_TIMEOUT(list.horizontalScrollBar()->maximum() > 0, GenerousWaitMs);
    list.setFocus();
    list.setCurrentIndex(list.model()->index(0, 0));
    QTest::keyClick(&list, Qt::Key_Right);
    QVERIFY(list.horizontalScrollBar()->value() > 0);
    QTest::keyClick(&list, Qt::Key_Left);
    QCOMPARE(list.horizontalScrollBar()->value(), 0);
    QCOMPARE(list.currentIndex().row(), 0);
}

void TestLogList::select_shiftClickTakesTheLinesBetween()
{
    LogList list;
    for (const char *line : {"a", "b", "c", "d", "e"})
        list.AddLog(QString::fromLatin1(line));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 5, GenerousWaitMs);
    const auto centre = [&](int row) { return list.visualRect(list.model()->index(row, 0)).center(); };
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre(3));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(1));
    QCOMPARE(list.SelectedText(), QStringLiteral("b\nc\nd"));
}

void TestLogList::select_dragOverLinesTakesThem()
{
    LogList list;
    for (const char *line : {"a", "b", "c", "d"})
        list.AddLog(QString::fromLatin1(line));
    list.resize(300, 200);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 4, GenerousWaitMs);
    const auto centre = [&](int row) { return list.visualRect(list.model()->index(row, 0)).center(); };
    // From the second line down to the last, then back up to the third.
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, centre(1));
    for (const int row : {3, 2}) {
        QMouseEvent move(QEvent::MouseMove, centre(row), list.viewport()->mapToGlobal(centre(row)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &move);
    }
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, centre(2));
    QCOMPARE(list.SelectedText(), QStringLiteral("b\nc"));
}

void TestLogList::copy_selectedLinesAsPlainText()
{
    LogList list;
    for (const char *line : {"Udp1_Ready", "\tMode = 4 (サーバー)", "skip", ""})
        list.AddLog(QString::fromUtf8(line));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 4, GenerousWaitMs);

    // Click the first, ctrl-click the second and the fourth: selection order is not log order.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                      list.visualRect(list.model()->index(3, 0)).center());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list.visualRect(list.model()->index(0, 0)).center());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list.visualRect(list.model()->index(1, 0)).center());
    QApplication::clipboard()->clear();
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(),
             QString::fromUtf8("Udp1_Ready\n\tMode = 4 (サーバー)\n"));
}

void TestLogList::copy_allWithSelectAll()
{
    LogList list;
    for (const char *line : {"a", "\tb", "c"})
        list.AddLog(QString::fromUtf8(line));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 3, GenerousWaitMs);
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    QApplication::clipboard()->clear();
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("a\n\tb\nc"));
}

void TestLogList::contextMenu_offersCopy()
{
    LogList list;
    QCOMPARE(list.contextMenuPolicy(), Qt::ActionsContextMenu);
    QStringList texts;
    for (const QAction *action : list.actions())
        texts << action->text();
    QVERIFY(texts.contains(QStringLiteral("コピー")));

    list.AddLog(QStringLiteral("\tline"));
    QTRY_COMPARE_WITH_TIMEOUT(list.model()->rowCount(), 1, GenerousWaitMs);
    list.selectAll();
    QApplication::clipboard()->clear();
    list.actions().first()->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("\tline"));
}

void TestLogList::save_everyLineAsUtf8Text()
{
    LogList list;
    const QStringList lines{"■ メッセージを受信しました", "\t往復の所用時間:0.0", "", "Udp1_Sent"};
    for (const QString &line : lines)
        list.AddLog(line); // the last ones not yet shown: saved all the same
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    QCOMPARE(list.SaveTo(path), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), (lines.join(u'\n') + u'\n').toUtf8());
}

void TestLogList::save_failureNamesTheFile()
{
    LogList list;
    list.AddLog(QStringLiteral("line"));
    QTemporaryDir dir;
    const QString path = dir.filePath("no such folder/log.txt");
    const QString failure = list.SaveTo(path);
    QVERIFY2(failure.startsWith(QStringLiteral("ログファイル「%1」を保存できませんでした。").arg(path)), qPrintable(failure));
    QVERIFY(!QFile::exists(path));
}

void TestLogList::clear_takesTheCarriedLineToo()
{
    LogList list(nullptr, 3);
    list.AddLog(std::string_view("★drop"), LogList::Kind::CarriedOverClears);
    list.AddLog(QStringLiteral("a"));
    list.ClearLog();
    QCOMPARE(list.Count(), 0);
    for (const char *line : {"b", "c", "d", "e"})
        list.AddLog(std::string_view(line));
    // The capacity's clear carries over nothing the user had cleared.
    QCOMPARE(list.Count(), 1);
    QCOMPARE(list.Line(0), QStringLiteral("e"));
}

QTEST_MAIN(TestLogList)
#include "tst_loglist.moc"
