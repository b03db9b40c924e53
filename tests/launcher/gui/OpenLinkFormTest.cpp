// The open-link dialog: gateway pages become links of the scheme (a page on https only for a file
// on https), other addresses are refused and the dialog stays open.
#include "launcher/gui/vcOpenLinkFormUnit.h"
#include "tests/launcher/gui/LauncherGuiFixture.h"

#include "foundation/ProductSettings.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Fixture that gives each test the launcher's application, a known gateway host and a handler that
// collects exception messages in `messages`.
class OpenLinkForm : public testing::Test
{
protected:
    void SetUp() override
    {
        LauncherTestApp();
        // The gateway host is what typed page addresses are matched against; a page on any other
        // host is refused as not a link.
        ProductSettings::SetValue(QStringLiteral("OnlineGatewayHost"), QStringLiteral("gate.example"));
        // An exception that reaches the application during the OK click is recorded rather than
        // raised, so a refused address appears as one entry in `messages`; only `Exception` is
        // caught here.
        gui::Application::SetExceptionHandler([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const Exception &x) {
                messages << x.Message();
            }
        });
    }
    // The handler captures this fixture, so it is cleared before the fixture goes away.
    void TearDown() override { gui::Application::SetExceptionHandler({}); }

    QStringList messages;
};

} // namespace

TEST_F(OpenLinkForm, AcceptsGatewayPagesAndLinksAndRefusesOtherAddresses)
{
    const QString notALink = QStringLiteral("Открывать можно только ссылки начинающихся на velcrest://");
    // Takes the typed page and the address it would lead to, in that order.
    const QString offHttps = QStringLiteral("Redirect refused: %1 sends the request on to %2, off https");
    // One case per typed text: what the field holds after OK, and the expected message; an empty
    // message means the dialog accepts and closes.
    struct Case
    {
        QString typed;
        QString left;    // the text after OK
        QString message; // none: accepted
    } cases[] = {
        {QStringLiteral("https://gate.example/online/?url=s|host.ru/a.vcp"),
         QStringLiteral("velcrest://s|host.ru/a.vcp"),
         {}},
        {QStringLiteral("https://gate.example/online/?url=s%7Chost.ru/a.vcp"),
         QStringLiteral("velcrest://s%7Chost.ru/a.vcp"),
         {}},
        {QStringLiteral("http://gate.example/online/?url=host.ru/a.vcp"),
         QStringLiteral("velcrest://host.ru/a.vcp"),
         {}},
        {QStringLiteral("http://gate.example/online/?url=h|host.ru/a.vcp"),
         QStringLiteral("velcrest://h|host.ru/a.vcp"),
         {}},
        // A page on https names its file on https too: one on http is refused, as typed.
        {QStringLiteral("https://gate.example/online/?url=h|host.ru/a.vcp"),
         QStringLiteral("https://gate.example/online/?url=h|host.ru/a.vcp"),
         offHttps.arg(QStringLiteral("https://gate.example/online/?url=h|host.ru/a.vcp"),
                      QStringLiteral("http://host.ru/a.vcp"))},
        {QStringLiteral("https://gate.example/online/?url=host.ru/a.vcp"),
         QStringLiteral("https://gate.example/online/?url=host.ru/a.vcp"),
         offHttps.arg(QStringLiteral("https://gate.example/online/?url=host.ru/a.vcp"),
                      QStringLiteral("http://host.ru/a.vcp"))},
        {QStringLiteral("VELCREST://s|host.ru/a.vcp"), QStringLiteral("VELCREST://s|host.ru/a.vcp"), {}},
        {QString(), QString(), {}},
        // The gateway prefix is compared with its case; the rewritten text stays in the field.
        {QStringLiteral("https://GATE.example/online/?url=x"),
         QStringLiteral("https://GATE.example/online/?url=x"), notALink},
        {QStringLiteral("https://host.ru/a.vcp"), QStringLiteral("https://host.ru/a.vcp"), notALink},
    };
    // A fresh form per case keeps one case's result and visibility from carrying into the next.
    for (const Case &c : cases) {
        messages.clear();
        TOpemLinkForm form;
        // Shown so that `isVisible` afterwards tells whether OK closed it.
        form.show();
        form.SetLink(c.typed);
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
        // An accepted gateway page leaves the rewritten link in the field; a refusal, an empty
        // text or an already valid link leaves the text as typed.
        EXPECT_EQ(form.Link(), c.left) << c.typed.toStdString();
        const bool accepted = c.message.isEmpty();
        EXPECT_EQ(form.result() == QDialog::Accepted, accepted) << c.typed.toStdString();
        EXPECT_EQ(form.isVisible(), !accepted) << c.typed.toStdString();
        // An accepted case expects no message, a refused one exactly its own.
        EXPECT_EQ(messages, accepted ? QStringList() : QStringList{c.message}) << c.typed.toStdString();
    }
}

TEST_F(OpenLinkForm, HasTheFixedSizeAndTexts)
{
    TOpemLinkForm form;
    EXPECT_EQ(form.size(), QSize(420, 192));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Укажите ссылку на защищенный файл"));
    EXPECT_EQ(form.findChild<QLineEdit *>(QStringLiteral("edLink"))->placeholderText(),
              QStringLiteral("Ссылка должна начинаться на velcrest://"));
    // As the default button, OK is pressed by Enter in the line edit.
    EXPECT_TRUE(form.findChild<QPushButton *>(QStringLiteral("btnOk"))->isDefault());
}
