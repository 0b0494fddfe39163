#include <window/sntpfrm.h>

#include <support/waits.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

// The window's start-up, layout and endpoint events, without any server.
class TestSntpfrm : public QObject {
    Q_OBJECT

private slots:
    void startUp_stateBeforeAndAfterReady();
    void layout_matchesTheTable_data();
    void layout_matchesTheTable();
    void window_fixedSizeWithoutMaximize();
    void tabOrder_skipsLabels();
    void ntsCheckBox_leftOfVersion3OnItsRow();
    void logFont_isFixedPitchWithJapaneseGlyphs();
    void accessibility_fieldsNamedByTheirLabels();
    void received_announcesEverySender();
    void closed_logsAndReopens();
    void wsError_oneLineNoBlanks_data();
    void wsError_oneLineNoBlanks();
    void buttonState_unchangedByClosedErrorAndReceived();
    void versionAndNts_excludeEachOtherAsTicked_data();
    void versionAndNts_excludeEachOtherAsTicked();
    void logMenu_clearsAndSaves();

private:
    static QStringList Log(const sntpfrm &window)
    {
        QStringList lines;
        for (int i = 0; i < window.List1->Count(); ++i)
            lines << window.List1->Line(i);
        return lines;
    }
    static int Px(int twips)
    {
        return qRound(twips * QGuiApplication::primaryScreen()->logicalDotsPerInch() / 1440);
    }
};

void TestSntpfrm::startUp_stateBeforeAndAfterReady()
{
    sntpfrm window;
    QCOMPARE(Log(window), QStringList{"Udp1.Open..."});
    QCOMPARE(window.Combo1->currentText(), QStringLiteral("time-a-g.nist.gov"));
    QStringList offered;
    for (int i = 0; i < window.Combo1->count(); ++i)
        offered << window.Combo1->itemText(i);
    QCOMPARE(offered, (QStringList{"time-a-g.nist.gov", "time-b-g.nist.gov", "time.windows.com",
                                   "ntp1.jst.mfeed.ad.jp", "ntp2.jst.mfeed.ad.jp", "ntp3.jst.mfeed.ad.jp"}));
    QCOMPARE(window.Text1->text(), QStringLiteral("123"));
    QVERIFY(!window.Check1->isChecked());
    QCOMPARE(window.Check1->text(), QStringLiteral("バージョン3"));
    QCOMPARE(window.Command1->text(), QStringLiteral("チェック"));
    QVERIFY(!window.Command1->isEnabled());
    QCOMPARE(window.Runner.CurrentSession().EpochOffset, 3155641200.0);
    QVERIFY(!window.Runner.CurrentSession().LatestRequest()); // no request yet, so nothing can be its reply

    QTRY_VERIFY_WITH_TIMEOUT(window.Command1->isEnabled(), GenerousWaitMs);
    QCOMPARE(Log(window), (QStringList{"Udp1.Open...", "Udp1_Ready"}));
    QVERIFY(window.Udp1.LocalPort() != 0);
}

void TestSntpfrm::layout_matchesTheTable_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("twips");
    QTest::newRow("Combo1") << "Combo1" << QRect(1560, 300, 2895, 300);
    QTest::newRow("Text1") << "Text1" << QRect(5760, 240, 975, 375);
    QTest::newRow("Check1") << "Check1" << QRect(3600, 840, 1215, 255);
    QTest::newRow("Command1") << "Command1" << QRect(4920, 720, 1815, 495);
    QTest::newRow("List1") << "List1" << QRect(0, 1320, 6975, 5460);
    // Labels are sized to their text: only their places are fixed.
    QTest::newRow("Label1") << "Label1" << QRect(4680, 360, 0, 0);
    QTest::newRow("Label2") << "Label2" << QRect(120, 360, 0, 0);
}

void TestSntpfrm::layout_matchesTheTable()
{
    QFETCH(QString, control);
    QFETCH(QRect, twips);
    sntpfrm window;
    const QWidget *widget = window.findChild<QWidget *>(control);
    QVERIFY2(widget, qPrintable(control));
    QCOMPARE(widget->pos(), QPoint(Px(twips.left()), Px(twips.top())));
    if (twips.width() > 0) {
        QCOMPARE(widget->height(), Px(twips.height()));
        // The check box may grow to show its whole caption, never shrink.
        if (control == u"Check1")
            QVERIFY(widget->width() >= Px(twips.width()));
        else
            QCOMPARE(widget->width(), Px(twips.width()));
    } else {
        QCOMPARE(widget->size(), widget->sizeHint());
    }
}

void TestSntpfrm::window_fixedSizeWithoutMaximize()
{
    sntpfrm window;
    QCOMPARE(window.windowTitle(), QStringLiteral("SNTP CLIENT SAMPLE"));
    QCOMPARE(window.size(), QSize(Px(7020), Px(6810)));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
}

void TestSntpfrm::tabOrder_skipsLabels()
{
    sntpfrm window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.Command1->setEnabled(true);
    window.Command1->setFocus();
    const QList<QWidget *> expected = {window.Combo1, window.Text1, window.List1, window.Check1,
                                       window.Check2, window.Command1};
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        QVERIFY2(focus == next || focus->focusProxy() == next || focus->parentWidget() == next,
                 qPrintable(focus->metaObject()->className()));
    }
}

void TestSntpfrm::ntsCheckBox_leftOfVersion3OnItsRow()
{
    sntpfrm window;
    QCOMPARE(window.Check2->text(), QStringLiteral("NTS"));
    QVERIFY(!window.Check2->isChecked());
    const QRect nts = window.Check2->geometry();
    // On バージョン3's row, whole and clear of every control the table places.
    QCOMPARE(nts.top(), window.Check1->geometry().top());
    QCOMPARE(nts.height(), window.Check1->geometry().height());
    QVERIFY(nts.right() < window.Check1->geometry().left());
    QVERIFY(nts.width() >= window.Check2->sizeHint().width());
    for (QWidget *control : QList<QWidget *>{window.Label2, window.Combo1, window.Label1, window.Text1, window.Command1,
                                             window.List1})
        QVERIFY2(!nts.intersects(control->geometry()), qPrintable(control->objectName()));
}

void TestSntpfrm::logFont_isFixedPitchWithJapaneseGlyphs()
{
    sntpfrm window;
    const QFont font = window.List1->font();
    QCOMPARE(font.pointSize(), 9);
    const QFontMetrics metrics(font);
    // The dump's columns line up only when these are all equally wide.
    const int width = metrics.horizontalAdvance(u'0');
    for (const QChar c : QStringLiteral("ABCDEF.:| iW"))
        QCOMPARE(metrics.horizontalAdvance(c), width);
    QVERIFY2(metrics.inFontUcs4(U'受') && metrics.inFontUcs4(U'ー'), qPrintable(font.family()));
}

void TestSntpfrm::accessibility_fieldsNamedByTheirLabels()
{
    sntpfrm window;
    QCOMPARE(window.Label2->buddy(), window.Combo1);
    QCOMPARE(window.Label1->buddy(), window.Text1);
    QCOMPARE(window.List1->accessibleName(), QStringLiteral("ログ"));
    // The installed icon, drawn from the same file.
    const QIcon icon = window.windowIcon();
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(48, 48)));
    const QImage drawn = icon.pixmap(QSize(64, 64)).toImage();
    QCOMPARE(drawn.pixelColor(32, 32), QColor("#d9534f")); // the centre dot of data/sntpclient.svg
}

void TestSntpfrm::received_announcesEverySender()
{
    sntpfrm window;
    QTRY_VERIFY_WITH_TIMEOUT(window.Command1->isEnabled(), GenerousWaitMs);
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress::LocalHost, 0));
    stranger.writeDatagram(QByteArray("\0\x01\0", 3), QHostAddress::LocalHost, window.Udp1.LocalPort());

    const QString sender = QStringLiteral("Udp1_Received:From 127.0.0.1:%1").arg(stranger.localPort());
    QTRY_COMPARE_WITH_TIMEOUT(Log(window).size(), 4, GenerousWaitMs);
    QCOMPARE(Log(window).mid(2), (QStringList{
        sender, "★受信データは送信データへの応答ではありませんので無視します。"}));
}

void TestSntpfrm::closed_logsAndReopens()
{
    sntpfrm window;
    QTRY_VERIFY_WITH_TIMEOUT(window.Command1->isEnabled(), GenerousWaitMs);
    window.Udp1.Close();
    QTRY_COMPARE_WITH_TIMEOUT(Log(window).size(), 5, GenerousWaitMs);
    QCOMPARE(Log(window), (QStringList{"Udp1.Open...", "Udp1_Ready", "Udp1_Closed", "Udp1.Open...",
                                       "Udp1_Ready"}));
    QVERIFY(window.Udp1.LocalPort() != 0);
}

void TestSntpfrm::wsError_oneLineNoBlanks_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("line");
    QTest::newRow("positive") << 10054 << "Connection reset" << "Udp1_WsError:Connection reset(10054)";
    QTest::newRow("negative") << -1 << "不明なエラー" << "Udp1_WsError:不明なエラー(-1)";
    QTest::newRow("empty description") << 0 << "" << "Udp1_WsError:(0)";
}

void TestSntpfrm::wsError_oneLineNoBlanks()
{
    QFETCH(int, number);
    QFETCH(QString, description);
    QFETCH(QString, line);
    sntpfrm window;
    QTRY_VERIFY_WITH_TIMEOUT(window.Command1->isEnabled(), GenerousWaitMs);
    emit window.Udp1.WsError(number, description);
    QCOMPARE(Log(window).last(), line);
    QCOMPARE(Log(window).size(), 3);
}

void TestSntpfrm::buttonState_unchangedByClosedErrorAndReceived()
{
    sntpfrm window;
    QTRY_VERIFY_WITH_TIMEOUT(window.Command1->isEnabled(), GenerousWaitMs);
    ReceivedDatagram stray;
    stray.sender = *SocketAddress::FromText("127.0.0.1", 9);
    stray.payload.assign(48, 0);
    emit window.Udp1.WsError(1, QStringLiteral("x"));
    emit window.Udp1.Received(stray);
    emit window.Udp1.Closed(); // re-opens
    QVERIFY(window.Command1->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(Log(window).last(), QStringLiteral("Udp1_Ready"), GenerousWaitMs);
    QVERIFY(window.Command1->isEnabled());
}

void TestSntpfrm::versionAndNts_excludeEachOtherAsTicked_data()
{
    QTest::addColumn<bool>("ntsFirst");
    QTest::newRow("NTS, then バージョン3") << true;
    QTest::newRow("バージョン3, then NTS") << false;
}

void TestSntpfrm::versionAndNts_excludeEachOtherAsTicked()
{
    QFETCH(bool, ntsFirst);
    sntpfrm window;
    QCheckBox *first = ntsFirst ? window.Check2 : window.Check1;
    QCheckBox *second = ntsFirst ? window.Check1 : window.Check2;
    QVERIFY(!first->toolTip().isEmpty());
    QVERIFY(!second->toolTip().isEmpty());
    first->click();
    QVERIFY(first->isChecked());
    second->click();
    QVERIFY(second->isChecked());
    QVERIFY(!first->isChecked());
    // Unticking leaves the other as it is.
    second->click();
    QVERIFY(!second->isChecked());
    QVERIFY(!first->isChecked());
}

void TestSntpfrm::logMenu_clearsAndSaves()
{
    sntpfrm window;
    QMap<QString, QAction *> menu;
    for (QAction *action : window.List1->actions())
        menu[action->text()] = action;
    QVERIFY(menu.contains(QStringLiteral("ログを保存...")));
    QVERIFY(menu.contains(QStringLiteral("ログを消去")));
    window.AddLog("■ メッセージを受信しました");
    QVERIFY(window.List1->Count() > 1);
    menu[QStringLiteral("ログを消去")]->trigger();
    QCOMPARE(window.List1->Count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(window.List1->model()->rowCount(), 0, GenerousWaitMs);
    window.AddLog("Udp1_Ready");
    QCOMPARE(Log(window), QStringList{"Udp1_Ready"});
}

QTEST_MAIN(TestSntpfrm)
#include "tst_sntpfrm.moc"
