import QtQuick
import QtQuick.Controls

// A modal dialog that hands the keyboard back to the page stack when it closes, so keyboard and
// gamepad navigation carry on after it.
Dialog {
    modal: true
    anchors.centerIn: Overlay.overlay

    onClosed: {
        if (typeof stackView !== "undefined" && stackView) {
            stackView.forceActiveFocus()
        }
    }
}
