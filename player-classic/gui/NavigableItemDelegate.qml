import QtQuick
import QtQuick.Controls

// A grid cell that moves its grid's selection with the arrow keys and clicks itself on Return.
ItemDelegate {
    id: delegate

    property GridView grid

    highlighted: grid !== null && grid.activeFocus && grid.currentItem === delegate

    function insideGrid(item) {
        for (var at = item.parent; at !== null; at = at.parent) {
            if (at === grid) {
                return true
            }
        }
        return false
    }

    Keys.onLeftPressed: grid.moveCurrentIndexLeft()
    Keys.onRightPressed: grid.moveCurrentIndexRight()
    Keys.onDownPressed: grid.moveCurrentIndexDown()
    Keys.onUpPressed: {
        grid.moveCurrentIndexUp()
        // Still here in the top row: the focus goes up to the tool bar.
        if (grid.currentItem === delegate) {
            // The tiles are in the chain too: the first item before the grid's own.
            var previous = grid.nextItemInFocusChain(false)
            while (previous !== null && previous !== grid && insideGrid(previous)) {
                previous = previous.nextItemInFocusChain(false)
            }
            if (previous !== null && previous !== grid) {
                previous.forceActiveFocus(Qt.TabFocus)
            }
        }
    }
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
}
