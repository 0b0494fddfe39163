#pragma once

#include "loglist.h"

#include <exchange/logsink.h>
#include <exchange/state.h>
#include <transport/udpendpoint.h>

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The main window: the server and port fields, the version check box, the
// Check button and the log. It wires the button and the endpoint's events to
// the exchange and keeps the button's state.
class sntpfrm : public QWidget {
    Q_OBJECT

public:
    // The presets offered in the server list, first one selected at start.
    static const QStringList ServerPresets;

    explicit sntpfrm(QWidget *parent = nullptr, int logCapacity = LogList::DefaultCapacity);

    void AddLog(const QString &text);

    // For tests and the screenshot: the controls by their names.
    QComboBox *Combo1;
    QLineEdit *Text1;
    QCheckBox *Check1;
    QPushButton *Command1;
    LogList *List1;
    QLabel *Label1;
    QLabel *Label2;
    UdpEndpoint Udp1;

    const ExchangeState &Exchange() const { return exchange; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Load();
    void Command1_Click();
    void Udp1_Ready();
    void Udp1_Sent();
    void Udp1_Received(const QString &host, const QString &port, const QByteArray &data);
    void Udp1_Closed();
    void Udp1_WsError(int number, const QString &description);
    void CheckOnEnter();

    ExchangeState exchange;
    const LogSink log = [this](const std::string &line) { AddLog(QString::fromStdString(line)); };
};
