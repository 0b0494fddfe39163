#include <window/appearance.h>

#include <QApplication>
#include <QImage>
#include <QTest>

class TestAppearance : public QObject {
    Q_OBJECT

private slots:
    void appIcon_drawnAtEverySizeOffered_data();
    void appIcon_drawnAtEverySizeOffered();
};

void TestAppearance::appIcon_drawnAtEverySizeOffered_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        QTest::newRow(qPrintable(QStringLiteral("%1 px").arg(size))) << size;
}

void TestAppearance::appIcon_drawnAtEverySizeOffered()
{
    QFETCH(int, size);
    const QIcon icon = AppIcon();
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
    QCOMPARE(image.size(), QSize(size, size));
    // The dial fills the middle; the corners outside it stay transparent.
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size - 1, size - 1)), 0);
}

QTEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
