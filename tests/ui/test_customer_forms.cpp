// The add and edit customer forms, through real key and mouse events: what
// they emit, how often, and what they refuse.
#include "tests/ui/test_customer_fixture.h"

#include "services/reply_bounds.h"
#include "ui/tabs/customers/add_customer_dialog.h"
#include "ui/tabs/customers/edit_customer_dialog.h"

#include <QLineEdit>
#include <QSignalSpy>

using namespace testsupport;

namespace {

// Drives the add and edit customer dialogs with typed text, keys and clicks, and checks what is on
// screen and what the submitted signal carries. A test makes its dialog with keep(), opens it for
// a type or a customer, types into the name and phone fields and leaves by Enter, a button or Esc.
// One dialog is opened several times within a test, so leftovers of an earlier opening would show.
// A spy counts over the whole test, so later counts include earlier submits.
class CustomerForms : public CustomerScreensTest {};

TEST_F(CustomerForms, AddTitlesFollowTheTypeAnythingButSupplierIsABuyer) {
    auto& dlg = keep(new AddCustomerDialog);
    EXPECT_EQ(dlg._lbl_title->text(), QStringLiteral("新建买家"));
    // Only the exact lower-case "supplier" is kept. "Supplier", "vip" and the empty type are all
    // stored as "buyer", not just titled so. The supplier case comes first, so the cases after it
    // also prove that each opening resets title and type.
    const struct {
        const char* type;
        const char* title;
        const char* kept;
    } cases[] = {{"supplier", "新建上家", "supplier"},
                 {"buyer", "新建买家", "buyer"},
                 {"", "新建买家", "buyer"},
                 {"Buyer", "新建买家", "buyer"},
                 {"Supplier", "新建买家", "buyer"},
                 {"vip", "新建买家", "buyer"}};
    for (const auto& c : cases) {
        dlg.open_for_type(QString::fromUtf8(c.type));
        EXPECT_EQ(dlg._lbl_title->text(), QString::fromUtf8(c.title)) << c.type;
        EXPECT_EQ(dlg._customer_type, QString::fromUtf8(c.kept)) << c.type;
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.focusWidget(), dlg.edit_name);
    }
}

TEST_F(CustomerForms, EnterInEitherFieldSubmitsOnceTrimmedWithInnerBlanksKept) {
    auto& dlg = keep(new AddCustomerDialog);
    QSignalSpy spy(&dlg, &AddCustomerDialog::submitted);
    // The texts are typed anew in each round, since a submit hides the form and the next opening
    // starts empty.
    for (QLineEdit* field : {dlg.edit_name, dlg.edit_phone}) {
        dlg.open_for_type(QStringLiteral("buyer"));
        type_text(dlg.edit_name, QStringLiteral("\u3000 张三 "));
        type_text(dlg.edit_phone, QStringLiteral("  138 0000 abc\u3000"));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_FALSE(dlg.isVisible());
        // A second Enter lands on a hidden form and must not submit again.
        QTest::keyClick(field, Qt::Key_Enter);
    }
    // Four Enter presses, two in each round, give two signals. The assertion stops the test here
    // because the reads below index into the spy.
    ASSERT_EQ(spy.count(), 2);
    for (const auto& args : spy) {
        EXPECT_EQ(args.at(0).toString(), QStringLiteral("张三"));
        EXPECT_EQ(args.at(1).toString(), QStringLiteral("138 0000 abc"));
    }
    // The "添加" button submits once too; an empty phone is an empty text.
    dlg.open_for_type(QStringLiteral("supplier"));
    type_text(dlg.edit_name, QStringLiteral("李四"));
    QTest::mouseClick(dlg.btn_add, Qt::LeftButton);
    ASSERT_EQ(spy.count(), 3);
    // The count runs on from the two Enter rounds, so index 2 is the signal of the button.
    EXPECT_EQ(spy.at(2).at(1).toString(), QString());
}

TEST_F(CustomerForms, BlankNamesAreRefusedWithTheFocusBackOnTheName) {
    auto& dlg = keep(new AddCustomerDialog);
    QSignalSpy spy(&dlg, &AddCustomerDialog::submitted);
    // Empty, ASCII blanks, ideographic blanks and a mix with a tab all count as no name.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\u3000\u3000"), QStringLiteral(" \t ")}) {
        dlg.open_for_type(QStringLiteral("buyer"));
        type_text(dlg.edit_name, blank);
        type_text(dlg.edit_phone, QStringLiteral("139"));
        // The recorded tips are cleared in each round, so the exact comparison below counts the
        // warnings of one Enter only.
        tips_.tips.clear();
        // Enter is pressed in the phone field, so the focus check on the name below holds only if
        // the refusal moved the focus there.
        QTest::keyClick(dlg.edit_phone, Qt::Key_Return);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.focusWidget(), dlg.edit_name);
        EXPECT_EQ(dlg.edit_phone->text(), QStringLiteral("139"));
        // One Enter, one warning (the default button does not fire behind it).
        EXPECT_EQ(tips_.tips, (std::vector<QString>{QStringLiteral("提示|请输入姓名")}));
    }
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(CustomerForms, CancelCloseAndEscEmitNothingAndTheNextOpeningIsEmpty) {
    auto& dlg = keep(new AddCustomerDialog);
    QSignalSpy spy(&dlg, &AddCustomerDialog::submitted);
    // Three ways out of the form, run through the same steps below.
    const std::function<void()> closers[] = {[&] { QTest::mouseClick(dlg.btn_cancel, Qt::LeftButton); },
                                             [&] { QTest::mouseClick(dlg.btn_close, Qt::LeftButton); },
                                             [&] { QTest::keyClick(&dlg, Qt::Key_Escape); }};
    for (const auto& close : closers) {
        dlg.open_for_type(QStringLiteral("buyer"));
        type_text(dlg.edit_name, QStringLiteral("王五"));
        close();
        EXPECT_FALSE(dlg.isVisible());
        // The form is reopened for the same type right after it was left, so only a reset on
        // opening can explain the empty fields.
        dlg.open_for_type(QStringLiteral("buyer"));
        EXPECT_TRUE(dlg.edit_name->text().isEmpty());
        EXPECT_TRUE(dlg.edit_phone->text().isEmpty());
        dlg.hide();
    }
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(CustomerForms, EditShowsOneCustomerAtATimeAndKeepsItsType) {
    auto& dlg = keep(new EditCustomerDialog);
    EXPECT_EQ(dlg._lbl_title->text(), QStringLiteral("编辑客户"));
    QSignalSpy spy(&dlg, &EditCustomerDialog::submitted);
    // This first customer is left with Esc and must add nothing to the spy, which is why the count
    // after the later save is 1.
    dlg.open_for_customer(57, QStringLiteral("张三"), QStringLiteral(" 138 "), QStringLiteral("buyer"));
    EXPECT_EQ(dlg._lbl_title->text(), QStringLiteral("编辑买家"));
    EXPECT_EQ(dlg.edit_name->selectedText(), QStringLiteral("张三"));
    EXPECT_EQ(dlg.focusWidget(), dlg.edit_name);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());

    // The title rule is the reverse of the add form's: only "buyer" gives 编辑买家, anything else
    // 编辑上家. The type itself is kept as it came, so "Buyer" stays "Buyer".
    for (const char* type : {"supplier", "Buyer", ""}) {
        dlg.open_for_customer(61, QStringLiteral("李 四"), QString(), QString::fromUtf8(type));
        EXPECT_EQ(dlg._lbl_title->text(), QStringLiteral("编辑上家")) << type;
        // A missing property would read as an empty string too, so the first two types are what
        // prove that it is set.
        EXPECT_EQ(dlg.property("_customer_type").toString(), QString::fromUtf8(type));
    }
    EXPECT_TRUE(dlg.edit_phone->text().isEmpty());
    EXPECT_EQ(dlg.edit_phone->placeholderText(), QStringLiteral("选填"));
    dlg.open_for_customer(61, QStringLiteral("李 四"), QString(), QStringLiteral("supplier"));
    // Opening selects the whole name. Without End the typed blank would replace it instead of
    // being added behind it.
    QTest::keyClick(dlg.edit_name, Qt::Key_End);
    type_text(dlg.edit_name, QStringLiteral("\u3000"));
    type_text(dlg.edit_phone, QStringLiteral(" 0755 1 "));
    QTest::keyClick(dlg.edit_phone, Qt::Key_Return);
    // The first Return hid the dialog; this one must not submit again, so the count below stays 1.
    QTest::keyClick(dlg.edit_phone, Qt::Key_Return);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toLongLong(), 61);
    EXPECT_EQ(spy.at(0).at(1).toString(), QStringLiteral("李 四"));
    EXPECT_EQ(spy.at(0).at(2).toString(), QStringLiteral("0755 1"));
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg._customer_type, QStringLiteral("supplier"));

    dlg.open_for_customer(62, QStringLiteral("\u3000"), QString(), QStringLiteral("buyer"));
    QTest::mouseClick(dlg.btn_save, Qt::LeftButton);
    EXPECT_TRUE(tip_shown(QStringLiteral("提示"), QStringLiteral("请输入姓名")));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(CustomerForms, EditShowsALongNameOrPhoneCutAndReadOnlyAndHandsItOverWhole) {
    // 200 code points are shown as they are; one more (an emoji counts once) is cut.
    QString at_bound;
    // 199 characters and one emoji make 200 code points but 201 QString units, as the emoji is a
    // surrogate pair. A limit measured with size() would cut this name.
    for (int i = 0; i < edit_customer_dialog::FIELD_CHARS - 1; ++i) at_bound += QStringLiteral("名");
    at_bound += QStringLiteral("😀");
    const QString over = at_bound + QStringLiteral("长");
    const QString phone_over = QStringLiteral(" ") + QString(300, QLatin1Char('1')) + QStringLiteral(" ");
    // A field shown cut is sent as it was loaded, outer blanks included, so phone_over goes out
    // with all 302 characters. A field shown whole is trimmed: " 甲 " is sent as "甲".
    const struct {
        QString name, phone;
        bool name_cut, phone_cut;
        QString sent_name, sent_phone;
    } cases[] = {
        {at_bound, QStringLiteral(" 138 "), false, false, at_bound, QStringLiteral("138")},
        {over, QStringLiteral(" 138 "), true, false, over, QStringLiteral("138")},
        {QStringLiteral(" 甲 "), phone_over, false, true, QStringLiteral("甲"), phone_over},
        {over, phone_over, true, true, over, phone_over},
    };
    auto& dlg = keep(new EditCustomerDialog);
    QSignalSpy spy(&dlg, &EditCustomerDialog::submitted);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        SCOPED_TRACE(c.phone.size());
        dlg.open_for_customer(9, c.name, c.phone, QStringLiteral("buyer"));
        EXPECT_EQ(dlg.edit_name->isReadOnly(), c.name_cut);
        EXPECT_EQ(dlg.edit_phone->isReadOnly(), c.phone_cut);
        EXPECT_EQ(dlg.edit_name->text(), c.name_cut ? reply_bounds::cut_text(c.name, edit_customer_dialog::FIELD_CHARS) : c.name);
        EXPECT_EQ(dlg._cut_note->isHidden(), !c.name_cut && !c.phone_cut);
        // The note gives the full length in code points: 200 + 1 = 201 for the name, 1 + 300 + 1 =
        // 302 for the phone.
        EXPECT_EQ(dlg._cut_note->text().contains(QStringLiteral("姓名共 201 字")), c.name_cut);
        EXPECT_EQ(dlg._cut_note->text().contains(QStringLiteral("电话共 302 字")), c.phone_cut);
        // Typing into a field shown cut changes nothing.
        type_text(dlg.edit_name, QStringLiteral("x"));
        // In an uncut field the typed "x" did go in, so the name is put back. A cut field is left
        // alone: had it taken the "x", the sent name would differ.
        if (!c.name_cut) dlg.edit_name->setText(c.name);
        QTest::keyClick(dlg.edit_name, Qt::Key_Return);
        ASSERT_FALSE(spy.isEmpty());
        EXPECT_EQ(spy.last().at(1).toString(), c.sent_name);
        EXPECT_EQ(spy.last().at(2).toString(), c.sent_phone);
    }
    EXPECT_EQ(spy.count(), 4);
}

}  // namespace
