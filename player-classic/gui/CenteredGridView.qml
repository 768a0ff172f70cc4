import QtQuick

// A grid whose columns stand in the middle once the items fill more than one row; a single
// row starts at the left.
GridView {
    id: grid

    property int minMargin: 10
    property real availableWidth: (parent ? parent.width : width) - 2 * minMargin
    property int itemsPerRow: cellWidth > 0 ? Math.trunc(availableWidth / cellWidth) : 0
    property real horizontalMargin: itemsPerRow < count && availableWidth >= cellWidth
                                    ? (availableWidth % cellWidth) / 2 : minMargin

    function updateMargins() {
        leftMargin = horizontalMargin
        rightMargin = horizontalMargin
        // The grid flicks vertically only, so nothing brings the columns to a margin that grew
        // after the first layout: they would stay at the old one.
        if (flow === GridView.FlowLeftToRight) {
            contentX = originX - leftMargin
        }
    }

    onHorizontalMarginChanged: updateMargins()
    Component.onCompleted: updateMargins()

    boundsBehavior: Flickable.OvershootBounds
}
