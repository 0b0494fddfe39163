#include "sntpfrm.h"

#include "appearance.h"

#include <exchange/repetition.h>
#include <exchange/serverinput.h>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>

namespace {
// The layout is given in twips: 1440 to the inch.
int Twips(int twips)
{
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    return qRound(twips * dpi / 1440);
}

void Place(QWidget *widget, int left, int top, int width, int height)
{
    widget->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
}
} // namespace

const QStringList sntpfrm::ServerPresets = {
    QStringLiteral("time-a-g.nist.gov"),    QStringLiteral("time-b-g.nist.gov"),
    QStringLiteral("time.windows.com"),     QStringLiteral("ntp1.jst.mfeed.ad.jp"),
    QStringLiteral("ntp2.jst.mfeed.ad.jp"), QStringLiteral("ntp3.jst.mfeed.ad.jp"),
};

sntpfrm::sntpfrm(QWidget *parent, int logCapacity, double replyTimeoutSeconds)
    : QWidget(parent)
    , Combo1(new QComboBox(this))
    , Text1(new QLineEdit(QStringLiteral("123"), this))
    , Check1(new QCheckBox(QStringLiteral("バージョン3"), this))
    , Check2(new QCheckBox(QStringLiteral("NTS"), this))
    , Command1(new QPushButton(QStringLiteral("チェック"), this))
    , List1(new LogList(this, logCapacity))
    , Label1(new QLabel(QStringLiteral("ポート番号"), this))
    , Label2(new QLabel(QStringLiteral("SNTP サーバー"), this))
    , Runner(Udp1, CheckOptions{{replyTimeoutSeconds}})
{
    setObjectName(QStringLiteral("sntpfrm"));
    const std::pair<QWidget *, const char *> names[] = {
        {Combo1, "Combo1"}, {Text1, "Text1"},   {Check1, "Check1"}, {Check2, "Check2"}, {Command1, "Command1"},
        {List1, "List1"},   {Label1, "Label1"}, {Label2, "Label2"},
    };
    for (const auto &[control, name] : names)
        control->setObjectName(QLatin1String(name));
    setWindowTitle(QStringLiteral("SNTP CLIENT SAMPLE"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                   | Qt::MSWindowsFixedSizeDialogHint);
    setFont(ControlFont());
    setFixedSize(Twips(7020), Twips(6810));

    Combo1->setEditable(true);
    Combo1->setInsertPolicy(QComboBox::NoInsert);
    Combo1->setEditText(QStringLiteral("Combo1"));
    List1->setFont(LogFont());

    Label2->move(Twips(120), Twips(360));
    Label2->adjustSize();
    Place(Combo1, 1560, 300, 2895, 300);
    Label1->move(Twips(4680), Twips(360));
    Label1->adjustSize();
    Place(Text1, 5760, 240, 975, 375);
    Place(Check1, 3600, 840, 1215, 255);
    // Let the caption show whole where the font is wider than the table allows for.
    Check1->resize(qMax(Check1->width(), Check1->sizeHint().width()), Check1->height());
    // In the free space left of バージョン3, on its row.
    Place(Check2, 2280, 840, 1215, 255);
    Place(Command1, 4920, 720, 1815, 495);
    Place(List1, 0, 1320, 6975, 5460);

    // Labels take no focus, so the chain skips them.
    Command1->setFocus();
    setTabOrder(Command1, Combo1);
    setTabOrder(Combo1, Text1);
    setTabOrder(Text1, List1);
    setTabOrder(List1, Check1);
    setTabOrder(Check1, Check2);

    // NTS is defined for version 4 only: ticking one box clears the other.
    Check1->setToolTip(QStringLiteral("NTPバージョン3の要求を送ります。NTSとは同時に使えません。"));
    Check2->setToolTip(QStringLiteral("NTS(RFC 8915)で応答を認証します。バージョン4の要求でのみ使えます。"));
    connect(Check1, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            Check2->setChecked(false);
    });
    connect(Check2, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            Check1->setChecked(false);
    });

    // Screen readers name each field by its label, and the log by its own name.
    Label2->setBuddy(Combo1);
    Label1->setBuddy(Text1);
    List1->setAccessibleName(QStringLiteral("ログ"));
    setWindowIcon(AppIcon());

    connect(Command1, &QPushButton::clicked, this, &sntpfrm::Command1_Click);
    Command1->installEventFilter(this);
    connect(Combo1->lineEdit(), &QLineEdit::returnPressed, this, &sntpfrm::CheckOnEnter);
    connect(Text1, &QLineEdit::returnPressed, this, &sntpfrm::CheckOnEnter);
    connect(&Runner, &CheckRunner::Logged, this, &sntpfrm::AddLog);
    connect(&Runner, &CheckRunner::Changed, this, &sntpfrm::ShowButtonState);
    connect(&Runner, &CheckRunner::Changed, this, &sntpfrm::LearnWhetherLocal);
    connect(&Runner, &CheckRunner::Replied, this, [this](const Reply &reply) {
        ObeyServer(reply);
        if (chart)
            chart->Refresh();
    });
    connect(Combo1, &QComboBox::editTextChanged, this, &sntpfrm::ShowAutoCheckFloor);
    connect(Text1, &QLineEdit::textChanged, this, &sntpfrm::ShowAutoCheckFloor);

    auto *showChart = new QAction(QStringLiteral("グラフ..."), this);
    showChart->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    showChart->setShortcutContext(Qt::WindowShortcut);
    connect(showChart, &QAction::triggered, this, &sntpfrm::ShowChart);
    addAction(showChart);
    List1->addAction(showChart);
    auto *clearLog = new QAction(QStringLiteral("ログを消去"), List1);
    connect(clearLog, &QAction::triggered, List1, &LogList::ClearLog);
    auto *saveLog = new QAction(QStringLiteral("ログを保存..."), List1);
    connect(saveLog, &QAction::triggered, this, &sntpfrm::SaveLog);
    List1->addActions({clearLog, saveLog});

    // Start-up: the list's first preset, then the endpoint is opened.
    Combo1->addItems(ServerPresets);
    Combo1->setCurrentIndex(0);
    Runner.Start();
}

void sntpfrm::AddLog(const std::string &line)
{
    // The drop line outlives the clears a flood's lines cause.
    List1->AddLog(line, IsDropLine(line) ? LogList::Kind::CarriedOverClears : LogList::Kind::Plain);
}

void sntpfrm::Command1_Click()
{
    // Disabling the focused button would push the focus on to the server
    // field, where the next Space would wipe the name: park it on the window.
    if (Command1->hasFocus()) {
        focusBackToButton = true;
        setFocus(Qt::OtherFocusReason);
    }
    Runner.Press(Combo1->currentText(), Text1->text(), Check1->isChecked(), Check2->isChecked());
}

void sntpfrm::CheckOnEnter()
{
    if (Command1->isEnabled())
        Command1->click();
}

void sntpfrm::ShowButtonState()
{
    Command1->setEnabled(Runner.ButtonEnabled());
    if (Command1->isEnabled() && focusBackToButton) {
        focusBackToButton = false;
        // Only if the user has not put the focus somewhere else meanwhile.
        if (!focusWidget() || focusWidget() == this)
            Command1->setFocus(Qt::OtherFocusReason);
    }
}

bool sntpfrm::eventFilter(QObject *watched, QEvent *event)
{
    // Enter and Return press the focused button, as Space does.
    if (watched == Command1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            CheckOnEnter();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void sntpfrm::SaveLog()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("ログを保存"),
        QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath("sntp-log.txt"),
        QStringLiteral("テキストファイル (*.txt)"));
    if (path.isEmpty())
        return;
    if (const QString failure = List1->SaveTo(path); !failure.isEmpty())
        QMessageBox::warning(this, QStringLiteral("ログを保存"), failure);
}

void sntpfrm::ShowChart()
{
    if (!chart) {
        chart = std::make_unique<ChartWindow>(&Runner.CurrentSession().Samples());
        connect(chart.get(), &ChartWindow::AutoCheckTick, this, &sntpfrm::AutoCheck);
        ShowAutoCheckFloor();
    }
    chart->show();
    chart->raise();
    chart->activateWindow();
}

void sntpfrm::AutoCheck()
{
    // A server that asked for nothing more gets nothing more from the repetition.
    const auto server = FieldsServer();
    if (const auto stopped = server ? stoppedBy.find(*server) : stoppedBy.end(); stopped != stoppedBy.end()) {
        chart->StopAutoCheck();
        AddLog(StopLine(stopped->second));
        return;
    }
    // A press exactly as the user's; while a check is under way the tick is skipped.
    if (Command1->isEnabled())
        Command1->click();
}

void sntpfrm::ObeyServer(const Reply &reply)
{
    // A press by the user is always sent: only the repetition has anything to obey.
    if (!chart || !chart->AutoCheckRunning() || reply.repeated)
        return;
    switch (DemandOf(reply)) {
    case ServerDemand::None:
        return;
    case ServerDemand::Stop: {
        const auto input = CheckServerInput(reply.server, std::to_string(reply.from.Port()));
        if (const auto *server = std::get_if<ServerInput>(&input))
            stoppedBy[{server->host, server->port}] = *reply.kissCode;
        chart->StopAutoCheck();
        AddLog(StopLine(*reply.kissCode));
        return;
    }
    case ServerDemand::SlowDown:
        // The box's whole seconds from 1 up double exactly.
        chart->SetAutoCheckSeconds(int(SlowedIntervalSeconds(chart->AutoCheckSeconds())));
        AddLog(SlowDownLine(chart->AutoCheckSeconds()));
        return;
    }
}

std::optional<sntpfrm::ServerKey> sntpfrm::FieldsServer() const
{
    const auto input = CheckServerInput(Combo1->currentText().toStdString(), Text1->text().toStdString());
    if (const auto *server = std::get_if<ServerInput>(&input))
        return ServerKey{server->host, server->port};
    return std::nullopt;
}

void sntpfrm::LearnWhetherLocal()
{
    const std::optional<Request> &request = Runner.CurrentSession().LatestRequest();
    if (!request)
        return;
    const auto input = CheckServerInput(request->server, std::to_string(request->destination.Port()));
    const auto *server = std::get_if<ServerInput>(&input);
    if (!server)
        return;
    const bool local = IsLocalAddress(request->destination);
    if (const auto known = hostIsLocal.find(server->host); known == hostIsLocal.end() || known->second != local) {
        hostIsLocal[server->host] = local;
        ShowAutoCheckFloor();
    }
}

void sntpfrm::ShowAutoCheckFloor()
{
    if (!chart)
        return;
    // RFC 4330 section 10 for servers of others; one's own may be asked as often as one likes.
    // Fields that name no server yet (a port being retyped) leave the floor as it was.
    const auto server = FieldsServer();
    if (!server)
        return;
    bool local = false;
    if (const auto literal = SocketAddress::FromText(server->first, server->second))
        local = IsLocalAddress(*literal);
    else if (const auto known = hostIsLocal.find(server->first); known != hostIsLocal.end())
        local = known->second;
    chart->SetAutoCheckMinimum(local ? 1 : int(PublicMinimumIntervalSeconds));
}

void sntpfrm::closeEvent(QCloseEvent *event)
{
    // The window is going: the repetition with it, and the port without re-opening.
    if (chart)
        chart->close();
    Runner.Shutdown();
    QWidget::closeEvent(event);
}
