import QtQuick
import QtQuick.Controls
import QtTest

import SystemProperties 1.0
import "qrc:/gui"

Item {
    id: root
    width: 1000
    height: 700

    StackView {
        id: stackView
        anchors.fill: parent
        initialItem: Item {}
    }

    TextField {
        id: elsewhere
    }

    Component {
        id: messageDialog
        NavigableMessageDialog {}
    }

    Component {
        id: errorDialog
        ErrorMessageDialog {}
    }

    readonly property string wiki: "https://docs.tallowfen.invalid/player/"
    readonly property string helpIcon: "qrc:/res/baseline-help_outline-24px.svg"
    readonly property string errorIcon: "qrc:/res/baseline-error_outline-24px.svg"

    TestCase {
        id: testCase
        name: "NavigableMessageDialog"
        when: windowShown

        function init() {
            harness.setWiki(root.wiki)
            harness.forgetOpenedUrls()
            elsewhere.forceActiveFocus()
        }

        function make(component, properties) {
            var dialog = createTemporaryObject(component, root, properties)
            verify(dialog)
            return dialog
        }

        function openDialog(dialog) {
            dialog.open()
            tryCompare(dialog, "opened", true)
        }

        function part(dialog, name) {
            var item = findChild(dialog.contentItem, name)
            verify(item, name)
            return item
        }

        function test_icon_and_last_button_focus_data() {
            return [
                { tag: "question", buttons: Dialog.Yes | Dialog.No, icon: root.helpIcon },
                { tag: "OK only", buttons: Dialog.Ok, icon: root.errorIcon },
                { tag: "OK and Cancel", buttons: Dialog.Ok | Dialog.Cancel, icon: root.errorIcon },
                { tag: "own icon over the question icon", buttons: Dialog.Yes | Dialog.No,
                  image: "qrc:/res/baseline-error_outline-24px.svg", icon: root.errorIcon },
            ]
        }

        function test_icon_and_last_button_focus(data) {
            var properties = { text: "Shall we?", standardButtons: data.buttons }
            if (data.image !== undefined) {
                properties.imageSrc = data.image
            }
            var dialog = make(messageDialog, properties)
            openDialog(dialog)
            var icon = part(dialog, "icon")
            compare(icon.source, Qt.url(data.icon))
            verify(icon.visible)
            compare(icon.status, Image.Ready)
            compare(icon.width, 50)
            compare(icon.height, 50)
            var box = dialog.footer
            var last = box.itemAt(box.count - 1)
            tryCompare(last, "activeFocus", true)
            compare(last.focusReason, Qt.TabFocusReason)
            verify(last.flat)
        }

        function test_spinner_takes_the_icons_place() {
            var dialog = make(messageDialog, { text: "Waiting", showSpinner: true })
            openDialog(dialog)
            var spinner = part(dialog, "spinner")
            verify(spinner.visible)
            verify(spinner.running)
            verify(!part(dialog, "icon").visible)
            dialog.showSpinner = false
            verify(!spinner.visible)
            verify(!spinner.running)
            verify(part(dialog, "icon").visible)
        }

        function test_help_text_needs_a_help_button_data() {
            return [
                { tag: "Help button, default separator", buttons: Dialog.Ok | Dialog.Help,
                  helpText: "Ask the manual.", expected: "It broke. Ask the manual." },
                { tag: "Help button, blank line", buttons: Dialog.Ok | Dialog.Help, separator: "\n\n",
                  helpText: "Ask the manual.", expected: "It broke.\n\nAsk the manual." },
                { tag: "no Help button", buttons: Dialog.Ok, helpText: "Ask the manual.",
                  expected: "It broke." },
                { tag: "Help button, no help text", buttons: Dialog.Ok | Dialog.Help, helpText: "",
                  expected: "It broke." },
            ]
        }

        function test_help_text_needs_a_help_button(data) {
            var properties = { text: "It broke.", standardButtons: data.buttons, helpText: data.helpText }
            if (data.separator !== undefined) {
                properties.helpTextSeparator = data.separator
            }
            var dialog = make(messageDialog, properties)
            compare(part(dialog, "message").text, data.expected)
        }

        function test_a_long_message_stays_within_bounds() {
            var words = []
            for (var i = 0; i < 2000; i++) {
                words.push("word" + i)
            }
            var dialog = make(messageDialog, { text: words.join(" "), standardButtons: Dialog.Ok })
            openDialog(dialog)
            var label = part(dialog, "message")
            verify(label.width <= 400, "width " + label.width)
            verify(label.height <= 400, "height " + label.height)
            verify(label.truncated)
            verify(dialog.width < root.width)
        }

        function test_keys_on_the_buttons() {
            var dialog = make(messageDialog, { text: "Quit?", standardButtons: Dialog.Yes | Dialog.No })
            var accepted = createTemporaryObject(spyComponent, testCase, { target: dialog, signalName: "accepted" })
            var rejected = createTemporaryObject(spyComponent, testCase, { target: dialog, signalName: "rejected" })
            openDialog(dialog)
            var box = dialog.footer
            compare(box.count, 2)
            var last = box.itemAt(1)
            var before = box.itemAt(0)
            tryCompare(last, "activeFocus", true)
            keyClick(Qt.Key_Left)
            verify(before.activeFocus)
            compare(before.focusReason, Qt.TabFocusReason)
            keyClick(Qt.Key_Right)
            verify(last.activeFocus)
            var yesIsLast = last === box.standardButton(Dialog.Yes)
            keyClick(Qt.Key_Enter)
            tryCompare(dialog, "visible", false)
            compare(accepted.count, yesIsLast ? 1 : 0)
            compare(rejected.count, yesIsLast ? 0 : 1)
            tryCompare(stackView, "activeFocus", true)
        }

        function test_return_clicks_the_focused_button() {
            var dialog = make(messageDialog, { text: "Gone.", standardButtons: Dialog.Ok })
            var accepted = createTemporaryObject(spyComponent, testCase, { target: dialog, signalName: "accepted" })
            openDialog(dialog)
            tryCompare(dialog.footer.itemAt(0), "activeFocus", true)
            keyClick(Qt.Key_Return)
            tryCompare(dialog, "visible", false)
            compare(accepted.count, 1)
        }

        function test_closing_gives_the_focus_to_the_page_stack_data() {
            return [ { tag: "button", escape: false }, { tag: "Escape", escape: true } ]
        }

        function test_closing_gives_the_focus_to_the_page_stack(data) {
            var dialog = make(errorDialog, { text: "It broke." })
            openDialog(dialog)
            verify(!stackView.activeFocus)
            if (data.escape) {
                keyClick(Qt.Key_Escape)
            } else {
                mouseClick(dialog.footer.standardButton(Dialog.Ok))
            }
            tryCompare(dialog, "visible", false)
            tryCompare(stackView, "activeFocus", true)
        }

        function test_help_opens_the_troubleshooting_page_and_closes() {
            compare(SystemProperties.hasBrowser, true)
            var dialog = make(errorDialog, { text: "It broke.", helpText: "Ask the manual." })
            compare(dialog.helpUrl, root.wiki + "Troubleshooting")
            compare(dialog.standardButtons, Dialog.Ok | Dialog.Help)
            compare(part(dialog, "message").text, "It broke. Ask the manual.")
            openDialog(dialog)
            // No Yes button: the error icon.
            compare(part(dialog, "icon").source, Qt.url(root.errorIcon))
            mouseClick(dialog.footer.standardButton(Dialog.Help))
            tryCompare(dialog, "visible", false)
            tryVerify(function() { return harness.openedUrls().length === 1 }, 10000)
            compare(harness.openedUrls()[0], root.wiki + "Troubleshooting")
            tryCompare(stackView, "activeFocus", true)
        }

        function test_own_help_page_is_opened() {
            var dialog = make(errorDialog, { text: "No mapping.", helpUrl: root.wiki + "Gamepad-Mapping" })
            openDialog(dialog)
            mouseClick(dialog.footer.standardButton(Dialog.Help))
            tryVerify(function() { return harness.openedUrls().length === 1 }, 10000)
            compare(harness.openedUrls()[0], root.wiki + "Gamepad-Mapping")
        }

        function test_wiki_address_setting_data() {
            return [
                { tag: "unset", wiki: "", url: "" },
                { tag: "no trailing slash", wiki: "https://docs.tallowfen.invalid/player",
                  url: "https://docs.tallowfen.invalid/player/Troubleshooting" },
                { tag: "host only", wiki: "http://docs.tallowfen.invalid",
                  url: "http://docs.tallowfen.invalid/Troubleshooting" },
                { tag: "another scheme", wiki: "file:///etc/", url: "" },
                { tag: "a query", wiki: "https://docs.tallowfen.invalid/?page=", url: "" },
                { tag: "user information", wiki: "https://someone@docs.tallowfen.invalid/", url: "" },
                { tag: "no address", wiki: "not an address", url: "" },
            ]
        }

        function test_wiki_address_setting(data) {
            harness.setWiki(data.wiki)
            if (data.url === "" && data.wiki !== "") {
                ignoreWarning(new RegExp("Ignoring the documentation wiki setting"))
            }
            var dialog = make(errorDialog, { text: "It broke.", helpText: "Ask the manual." })
            compare(dialog.helpUrl, data.url)
            // Without an address to open there is no Help button, and so no help text.
            compare(dialog.standardButtons, data.url === "" ? Dialog.Ok : (Dialog.Ok | Dialog.Help))
            compare(part(dialog, "message").text, data.url === "" ? "It broke." : "It broke. Ask the manual.")
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }
}
