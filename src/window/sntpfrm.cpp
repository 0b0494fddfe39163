#include "sntpfrm.h"

#include <exchange/analysis.h>
#include <exchange/check.h>
#include <exchange/timescale.h>
#include <platform/clock.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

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

// The first of `families` that is installed with Japanese glyphs, else `fallback`; 9 points.
QFont JapaneseFont(const QStringList &families, QFont fallback)
{
    const QStringList installed = QFontDatabase::families(QFontDatabase::Japanese);
    for (const QString &family : families) {
        if (installed.contains(family))
            return QFont(family, 9);
    }
    fallback.setPointSize(9);
    return fallback;
}

// The hex dump needs equal widths: the classic Japanese fixed-pitch font where
// it exists, else an installed fixed-pitch font with Japanese glyphs.
QFont LogFont()
{
    return JapaneseFont({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"),
                         QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("VL Gothic")},
                        QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

// Controls: a proportional Japanese font like the classic one.
QFont ControlFont()
{
    return JapaneseFont({QStringLiteral("MS UI Gothic"), QStringLiteral("IPAPGothic")},
                        QGuiApplication::font());
}

ByteView AsBytes(const QByteArray &data)
{
    return {reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size())};
}
} // namespace

const QStringList sntpfrm::ServerPresets = {
    QStringLiteral("time-a-g.nist.gov"),    QStringLiteral("time-b-g.nist.gov"),
    QStringLiteral("time.windows.com"),     QStringLiteral("ntp1.jst.mfeed.ad.jp"),
    QStringLiteral("ntp2.jst.mfeed.ad.jp"), QStringLiteral("ntp3.jst.mfeed.ad.jp"),
};

sntpfrm::sntpfrm(QWidget *parent, int logCapacity)
    : QWidget(parent)
    , Combo1(new QComboBox(this))
    , Text1(new QLineEdit(QStringLiteral("123"), this))
    , Check1(new QCheckBox(QStringLiteral("バージョン3"), this))
    , Command1(new QPushButton(QStringLiteral("チェック"), this))
    , List1(new LogList(this, logCapacity))
    , Label1(new QLabel(QStringLiteral("ポート番号"), this))
    , Label2(new QLabel(QStringLiteral("SNTP サーバー"), this))
{
    setObjectName(QStringLiteral("sntpfrm"));
    const std::pair<QWidget *, const char *> names[] = {
        {Combo1, "Combo1"}, {Text1, "Text1"},   {Check1, "Check1"}, {Command1, "Command1"},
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
    // Fonts here are wider than the original's: let the caption show whole.
    Check1->resize(qMax(Check1->width(), Check1->sizeHint().width()), Check1->height());
    Place(Command1, 4920, 720, 1815, 495);
    Place(List1, 0, 1320, 6975, 5460);

    // Labels take no focus, so the chain skips them.
    Command1->setFocus();
    setTabOrder(Command1, Combo1);
    setTabOrder(Combo1, Text1);
    setTabOrder(Text1, List1);
    setTabOrder(List1, Check1);

    connect(Command1, &QPushButton::clicked, this, &sntpfrm::Command1_Click);
    connect(Combo1->lineEdit(), &QLineEdit::returnPressed, this, &sntpfrm::CheckOnEnter);
    connect(Text1, &QLineEdit::returnPressed, this, &sntpfrm::CheckOnEnter);
    connect(&Udp1, &UdpEndpoint::Ready, this, &sntpfrm::Udp1_Ready);
    connect(&Udp1, &UdpEndpoint::Sent, this, &sntpfrm::Udp1_Sent);
    connect(&Udp1, &UdpEndpoint::Received, this, &sntpfrm::Udp1_Received);
    connect(&Udp1, &UdpEndpoint::Closed, this, &sntpfrm::Udp1_Closed);
    connect(&Udp1, &UdpEndpoint::WsError, this, &sntpfrm::Udp1_WsError);

    Load();
}

void sntpfrm::AddLog(const QString &text)
{
    List1->AddLog(text);
}

void sntpfrm::Load()
{
    Command1->setEnabled(false);
    exchange.EpochOffset = ComputeEpochOffset();
    Combo1->addItems(ServerPresets);
    Combo1->setCurrentIndex(0);
    AddLog(QStringLiteral("Udp1.Open..."));
    Udp1.Open(QStringLiteral("0"));
}

void sntpfrm::Command1_Click()
{
    Command1->setEnabled(false);
    const ByteString request = BeginCheck(exchange, Check1->isChecked(), GetTickCount(), log);
    try {
        const auto destination = Udp1.Send(
            Combo1->currentText(), Text1->text(),
            QByteArray(reinterpret_cast<const char *>(request.data()), qsizetype(request.size())));
        exchange.RequestPeer = Peer{destination.host.toStdString(), destination.port.toStdString()};
    } catch (const std::exception &failure) {
        AddLog(QStringLiteral("Command1Err:") + QString::fromUtf8(failure.what()));
        Command1->setEnabled(true);
    }
}

void sntpfrm::CheckOnEnter()
{
    if (Command1->isEnabled())
        Command1->click();
}

void sntpfrm::Udp1_Ready()
{
    AddLog(QStringLiteral("Udp1_Ready"));
    Command1->setEnabled(true);
}

void sntpfrm::Udp1_Sent()
{
    AddLog(QStringLiteral("Udp1_Sent"));
    Command1->setEnabled(true);
}

void sntpfrm::Udp1_Received(const QString &host, const QString &port, const QByteArray &data)
{
    const std::uint32_t receiveTick = GetTickCount();
    const SYSTEMTIME receiveTime = GetSystemTime();
    AddLog(QStringLiteral("Udp1_Received:From ") + host + u':' + port);
    AnalyseResponse(exchange, Peer{host.toStdString(), port.toStdString()}, AsBytes(data),
                    receiveTick, receiveTime, log);
}

void sntpfrm::Udp1_Closed()
{
    AddLog(QStringLiteral("Udp1_Closed"));
    AddLog(QStringLiteral("Udp1.Open..."));
    Udp1.Open(QStringLiteral("0"));
}

void sntpfrm::Udp1_WsError(int number, const QString &description)
{
    AddLog(QStringLiteral("Udp1_WsError:") + description + u'(' + QString::number(number) + u')');
}

void sntpfrm::closeEvent(QCloseEvent *event)
{
    // The window is going: release the port without re-opening it.
    Udp1.disconnect(this);
    Udp1.Close();
    QWidget::closeEvent(event);
}
