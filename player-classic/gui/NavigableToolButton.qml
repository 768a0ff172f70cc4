import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A tool bar button driven by the arrow keys and Return as well as the pointer.
ToolButton {
    property string iconSource

    activeFocusOnTab: true

    // From the button's own height, not the background's: the Material background spans the
    // whole width when the content is not square, and binding to it would feed the width back
    // into the implicit width until a tool bar layout grows without bound.
    icon.source: iconSource
    icon.width: height / 2
    icon.height: height / 2

    // The whole bar's height, so the Material highlight suits the large icons.
    Layout.preferredHeight: parent ? parent.height : implicitHeight

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Keys.onRightPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocus)
    Keys.onLeftPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.TabFocus)
}
