import QtQuick
import QtQuick.Controls

// A menu opened by keyboard or gamepad starts on its first usable item; opened by the pointer
// from an item without the focus, it leaves the focus alone.
Menu {
    id: menu

    property Item initiator

    // Asked before the menu takes the focus itself.
    property bool openedFromFocus: false

    onAboutToShow: openedFromFocus = initiator !== null && initiator.activeFocus

    onOpened: {
        if (!openedFromFocus) {
            return
        }
        for (var i = 0; i < count; i++) {
            var item = itemAt(i)
            if (item && item.visible && item.enabled) {
                item.forceActiveFocus(Qt.TabFocus)
                return
            }
        }
    }
}
