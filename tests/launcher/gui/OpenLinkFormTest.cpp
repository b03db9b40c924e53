// The open-link dialog: gateway pages become links of the scheme, other addresses are refused and
// the dialog stays open.
#include "launcher/gui/vcOpenLinkFormUnit.h"
#include "tests/launcher/gui/LauncherGuiFixture.h"

#include "foundation/ProductSettings.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

class OpenLinkForm : public testing::Test
{
protected:
    void SetUp() override
    {
        LauncherTestApp();
        ProductSettings::SetValue(QStringLiteral("OnlineGatewayHost"), QStringLiteral("gate.example"));
        gui::Application::SetExceptionHandler([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const Exception &x) {
                messages << x.Message();
            }
        });
    }
    void TearDown() override { gui::Application::SetExceptionHandler({}); }

    QStringList messages;
};

} // namespace

TEST_F(OpenLinkForm, AcceptsGatewayPagesAndLinksAndRefusesOtherAddresses)
{
    struct Case
    {
        QString typed;
        QString left; // the text after OK
        bool accepted;
    } cases[] = {
        {QStringLiteral("https://gate.example/online/?url=h|host.ru/a.vcp"),
         QStringLiteral("velcrest://h|host.ru/a.vcp"), true},
        {QStringLiteral("http://gate.example/online/?url=host.ru/a.vcp"),
         QStringLiteral("velcrest://host.ru/a.vcp"), true},
        {QStringLiteral("VELCREST://s|host.ru/a.vcp"), QStringLiteral("VELCREST://s|host.ru/a.vcp"), true},
        {QString(), QString(), true},
        // The gateway prefix is compared with its case; the rewritten text stays in the field.
        {QStringLiteral("https://GATE.example/online/?url=x"),
         QStringLiteral("https://GATE.example/online/?url=x"), false},
        {QStringLiteral("https://host.ru/a.vcp"), QStringLiteral("https://host.ru/a.vcp"), false},
    };
    for (const Case &c : cases) {
        messages.clear();
        TOpemLinkForm form;
        form.show();
        form.SetLink(c.typed);
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnOk")), Qt::LeftButton);
        EXPECT_EQ(form.Link(), c.left) << c.typed.toStdString();
        EXPECT_EQ(form.result() == QDialog::Accepted, c.accepted) << c.typed.toStdString();
        EXPECT_EQ(form.isVisible(), !c.accepted) << c.typed.toStdString();
        if (c.accepted) {
            EXPECT_TRUE(messages.isEmpty());
        } else {
            EXPECT_EQ(messages, QStringList{QStringLiteral(
                                    "Открывать можно только ссылки начинающихся на velcrest://")});
        }
    }
}

TEST_F(OpenLinkForm, HasTheFixedSizeAndTexts)
{
    TOpemLinkForm form;
    EXPECT_EQ(form.size(), QSize(420, 192));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Укажите ссылку на защищенный файл"));
    EXPECT_EQ(form.findChild<QLineEdit *>(QStringLiteral("edLink"))->placeholderText(),
              QStringLiteral("Ссылка должна начинаться на velcrest://"));
    EXPECT_TRUE(form.findChild<QPushButton *>(QStringLiteral("btnOk"))->isDefault());
}
