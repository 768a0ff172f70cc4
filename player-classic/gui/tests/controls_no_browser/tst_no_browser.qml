import QtQuick
import QtQuick.Controls
import QtTest

import SystemProperties 1.0
import "qrc:/gui"

// On a machine without a desktop there is no browser to open a help page.
Item {
    id: root
    width: 800
    height: 600

    StackView {
        id: stackView
        anchors.fill: parent
        initialItem: Item {}
    }

    Component {
        id: errorDialog
        ErrorMessageDialog {}
    }

    TestCase {
        name: "ErrorMessageDialogWithoutBrowser"
        when: windowShown

        function test_only_ok_and_no_help_text() {
            harness.setWiki("https://docs.tallowfen.invalid/player/")
            compare(SystemProperties.hasBrowser, false)
            var dialog = createTemporaryObject(errorDialog, root,
                                               { text: "It broke.", helpText: "Ask the manual.",
                                                 helpTextSeparator: "\n\n" })
            verify(dialog)
            compare(dialog.standardButtons, Dialog.Ok)
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(dialog.footer.count, 1)
            verify(dialog.footer.standardButton(Dialog.Ok))
            compare(findChild(dialog.contentItem, "message").text, "It broke.")
            tryCompare(dialog.footer.itemAt(0), "activeFocus", true)
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "visible", false)
            tryCompare(stackView, "activeFocus", true)
            compare(harness.openedUrls(), [])
        }
    }
}
