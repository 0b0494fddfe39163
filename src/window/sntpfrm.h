#pragma once

#include "chartwindow.h"
#include "loglist.h"

#include <check/checkrunner.h>
#include <transport/udpendpoint.h>

#include <QWidget>

#include <memory>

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
    void ShowButtonState();
    void AutoCheck();

    bool focusBackToButton = false;
    std::unique_ptr<ChartWindow> chart;
};
