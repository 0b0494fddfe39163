#pragma once

#include "chartwindow.h"
#include "loglist.h"

#include <check/checkrunner.h>
#include <transport/udpendpoint.h>

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The main window: the server and port fields, the version check box, the
// Check button and the log. It hands the button and start-up to the check
// runner and shows what it reports: log lines, and the button's state.
class sntpfrm : public QWidget {
    Q_OBJECT

public:
    // The presets offered in the server list, first one selected at start.
    static const QStringList ServerPresets;

    explicit sntpfrm(QWidget *parent = nullptr, int logCapacity = LogList::DefaultCapacity,
                     double replyTimeoutSeconds = DefaultReplyTimeoutSeconds);

    void AddLog(const std::string &line);

    // For tests and the screenshot: the controls by their names.
    QComboBox *Combo1;
    QLineEdit *Text1;
    QCheckBox *Check1;
    QCheckBox *Check2; // NTS: the check authenticated by Network Time Security
    QPushButton *Command1;
    LogList *List1;
    QLabel *Label1;
    QLabel *Label2;
    UdpEndpoint Udp1;
    CheckRunner Runner;

    // "オフセットの推移", opened by Ctrl+G and the log's menu; null until then.
    ChartWindow *Chart() const { return chart.get(); }
    void ShowChart();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void Command1_Click();
    void CheckOnEnter();
    // Asks for a file and writes the log to it.
    void SaveLog();
    void ShowButtonState();
    void AutoCheck();
    // What a server's Kiss-o'-Death asks of the auto-check, which repeats requests to it.
    void ObeyServer(const Reply &reply);
    // The auto-check's shortest interval for the server in the fields.
    void ShowAutoCheckFloor();
    void LearnWhetherLocal();

    // A server as the fields name it: the host as checked, and the port.
    using ServerKey = std::pair<std::string, std::uint16_t>;
    std::optional<ServerKey> FieldsServer() const;

    bool focusBackToButton = false;
    std::unique_ptr<ChartWindow> chart;
    std::map<ServerKey, std::string> stoppedBy;   // servers that asked for nothing more: their kiss code
    std::map<std::string, bool> hostIsLocal;      // what the names pressed so far led to
};
