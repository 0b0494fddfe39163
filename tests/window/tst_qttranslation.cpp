#include <window/qttranslation.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QtTest>

// Qt's own texts in Japanese once the translation is installed, whatever the locale.
class TestQtTranslation : public QObject {
    Q_OBJECT

private slots:
    void qtTexts_readInJapanese_data();
    void qtTexts_readInJapanese();
};

void TestQtTranslation::qtTexts_readInJapanese_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("english");
    // A message box's button, a field's context menu, the file dialog.
    QTest::newRow("message box Cancel") << "QPlatformTheme" << "Cancel";
    QTest::newRow("context menu Undo") << "QLineEdit" << "&Undo";
    QTest::newRow("context menu Select All") << "QLineEdit" << "Select All";
    QTest::newRow("file dialog Look in") << "QFileDialog" << "Look in:";
}

void TestQtTranslation::qtTexts_readInJapanese()
{
    QFETCH(QString, context);
    QFETCH(QString, english);
    const QString file = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ja.qm");
    if (!QFileInfo::exists(file))
        QSKIP(qPrintable(file + " is missing (scripts/install-deps.sh build installs it)"));
    int argc = 1;
    char name[] = "tst_qttranslation";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QByteArray source = english.toUtf8();
    QCOMPARE(QCoreApplication::translate(context.toLatin1().constData(), source.constData()), english);
    QVERIFY(InstallQtJapanese(app));
    const QString translated = QCoreApplication::translate(context.toLatin1().constData(), source.constData());
    QVERIFY2(translated != english, qPrintable(translated));
    QVERIFY2(std::any_of(translated.begin(), translated.end(), [](QChar c) { return c.unicode() >= 0x3000; }),
             qPrintable(translated));
}

QTEST_APPLESS_MAIN(TestQtTranslation)
#include "tst_qttranslation.moc"
