import QtQuick
import QtQuick.Controls
import QtTest

import "qrc:/gui"

Item {
    id: root
    width: 800
    height: 600

    // The main window's page stack has this id; the dialogs hand the focus back to it.
    StackView {
        id: stackView
        anchors.fill: parent
        initialItem: Item {}
    }

    TextField {
        id: elsewhere
    }

    NavigableDialog {
        id: dialog
        standardButtons: Dialog.Ok | Dialog.Cancel

        Label { text: "Nothing to see here" }
    }

    TestCase {
        name: "NavigableDialog"
        when: windowShown

        function openDialog() {
            elsewhere.forceActiveFocus()
            dialog.open()
            tryCompare(dialog, "opened", true)
        }

        function test_modal_and_centred() {
            openDialog()
            verify(dialog.modal)
            fuzzyCompare(dialog.x + dialog.width / 2, root.width / 2, 1)
            fuzzyCompare(dialog.y + dialog.height / 2, root.height / 2, 1)
            dialog.close()
            tryCompare(dialog, "visible", false)
        }

        function test_closing_gives_the_focus_to_the_page_stack_data() {
            return [
                { tag: "OK button", how: "ok" },
                { tag: "Cancel button", how: "cancel" },
                { tag: "Escape", how: "escape" },
                { tag: "close()", how: "close" },
            ]
        }

        function test_closing_gives_the_focus_to_the_page_stack(data) {
            openDialog()
            verify(!stackView.activeFocus)
            if (data.how === "ok") {
                mouseClick(dialog.footer.standardButton(Dialog.Ok))
            } else if (data.how === "cancel") {
                mouseClick(dialog.footer.standardButton(Dialog.Cancel))
            } else if (data.how === "escape") {
                keyClick(Qt.Key_Escape)
            } else {
                dialog.close()
            }
            tryCompare(dialog, "visible", false)
            tryCompare(stackView, "activeFocus", true)
            verify(!elsewhere.activeFocus)
        }
    }
}
