import QtQuick
import QtQuick.Controls
import QtTest

import "qrc:/gui"

Item {
    id: root
    width: 800
    height: 600

    StackView {
        id: stackView
        anchors.fill: parent
        initialItem: Item {}
    }

    Button {
        id: opener
        text: "Options"
        onClicked: menu.open()
    }

    TextField {
        id: elsewhere
        y: 100
    }

    property string lastTriggered
    property int triggerCount
    property bool menuOpenedWhenTriggered

    NavigableMenu {
        id: menu
        initiator: opener
        y: opener.height

        NavigableMenuItem { id: hiddenItem; text: "Hidden"; visible: false }
        NavigableMenuItem { id: disabledItem; text: "Disabled"; enabled: false }
        NavigableMenuItem {
            id: renameItem
            text: "Rename"
            onTriggered: {
                root.lastTriggered = "rename"
                root.menuOpenedWhenTriggered = menu.opened
                renameDialog.open()
            }
        }
        NavigableMenuItem {
            id: deleteItem
            text: "Delete"
            onTriggered: {
                root.lastTriggered = "delete"
                root.triggerCount++
            }
        }
    }

    NavigableDialog {
        id: renameDialog
        standardButtons: Dialog.Ok

        TextField { id: renameField }

        onOpened: renameField.forceActiveFocus()
    }

    TestCase {
        name: "NavigableMenu"
        when: windowShown

        function init() {
            root.lastTriggered = ""
            root.triggerCount = 0
            root.menuOpenedWhenTriggered = true
            hiddenItem.visible = false
        }

        function cleanup() {
            menu.close()
            tryCompare(menu, "visible", false)
            renameDialog.close()
            tryCompare(renameDialog, "visible", false)
        }

        function openMenu() {
            menu.open()
            tryCompare(menu, "opened", true)
        }

        function test_opened_from_its_focused_initiator_focuses_the_first_usable_item() {
            opener.forceActiveFocus()
            openMenu()
            tryCompare(renameItem, "activeFocus", true)
            compare(renameItem.focusReason, Qt.TabFocusReason)
            verify(!hiddenItem.activeFocus)
            verify(!disabledItem.activeFocus)
        }

        function test_opened_by_keyboard_from_the_initiator() {
            opener.forceActiveFocus()
            keyClick(Qt.Key_Space)
            tryCompare(menu, "opened", true)
            tryCompare(renameItem, "activeFocus", true)
        }

        function test_a_shown_item_is_the_first_usable_one_again() {
            hiddenItem.visible = true
            opener.forceActiveFocus()
            openMenu()
            tryCompare(hiddenItem, "activeFocus", true)
        }

        function test_initiator_without_the_focus_leaves_the_focus_alone() {
            elsewhere.forceActiveFocus()
            openMenu()
            wait(50)
            verify(!renameItem.activeFocus)
            verify(!deleteItem.activeFocus)
            verify(!hiddenItem.activeFocus)
        }

        function test_hidden_items_take_no_focus_and_no_height() {
            opener.forceActiveFocus()
            openMenu()
            compare(hiddenItem.height, 0)
            verify(!hiddenItem.enabled)
            compare(hiddenItem.focusPolicy, Qt.NoFocus)
            verify(renameItem.height > 0)
            compare(renameItem.focusPolicy, Qt.TabFocus)
            // No gap where the hidden item is.
            compare(disabledItem.y, hiddenItem.y)
            tryCompare(renameItem, "activeFocus", true)
            keyClick(Qt.Key_Up)
            verify(!hiddenItem.activeFocus)
        }

        function test_return_or_enter_triggers_data() {
            return [ { tag: "Return", key: Qt.Key_Return }, { tag: "Enter", key: Qt.Key_Enter } ]
        }

        function test_return_or_enter_triggers(data) {
            opener.forceActiveFocus()
            openMenu()
            deleteItem.forceActiveFocus(Qt.TabFocusReason)
            keyClick(data.key)
            compare(root.lastTriggered, "delete")
            tryCompare(menu, "visible", false)
            compare(root.triggerCount, 1)
        }

        function test_escape_closes_the_menu() {
            opener.forceActiveFocus()
            openMenu()
            tryCompare(renameItem, "activeFocus", true)
            keyClick(Qt.Key_Escape)
            tryCompare(menu, "visible", false)
            compare(root.lastTriggered, "")
        }

        function test_the_menu_closes_before_the_action_and_leaves_the_dialog_its_focus() {
            opener.forceActiveFocus()
            openMenu()
            tryCompare(renameItem, "activeFocus", true)
            keyClick(Qt.Key_Return)
            compare(root.lastTriggered, "rename")
            verify(!root.menuOpenedWhenTriggered)
            tryCompare(menu, "visible", false)
            tryCompare(renameDialog, "opened", true)
            tryCompare(renameField, "activeFocus", true)
            wait(300)
            verify(renameField.activeFocus)
        }
    }
}
