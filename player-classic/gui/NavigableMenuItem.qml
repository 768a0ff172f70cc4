import QtQuick
import QtQuick.Controls

// A hidden item neither takes the focus nor leaves a gap in its menu.
MenuItem {
    enabled: visible
    height: visible ? implicitHeight : 0
    focusPolicy: visible ? Qt.TabFocus : Qt.NoFocus

    // Closed first, so the menu cannot take the focus back from a dialog the action opens.
    onTriggered: {
        if (menu) {
            menu.close()
        }
    }

    Keys.onReturnPressed: triggered()
    Keys.onEnterPressed: triggered()
    Keys.onEscapePressed: {
        if (menu) {
            menu.close()
        }
    }
}
