import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

import AppModel 1.0
import ComputerManager 1.0
import SdlGamepadKeyNavigation 1.0

// The apps of one host as box-art tiles: launch, resume and quit, hide and show, and the one app
// that starts by itself when the host is entered.
CenteredGridView {
    id: appGrid

    property int computerIndex
    property AppModel appModel: createModel()
    property bool showHiddenGames
    // Set once the direct-launch app was found, so that a page launches it at most once.
    property bool showGames: false

    focus: true
    activeFocusOnTab: true
    topMargin: 20
    bottomMargin: 5
    cellWidth: 230
    cellHeight: 297

    function computerLost() {
        stackView.pop()
    }

    function createModel() {
        // A page that the stack makes from its file has no parent yet: it then owns the model.
        var model = appModelComponent.createObject(parent ? parent : appGrid)
        model.initialize(ComputerManager, computerIndex, showHiddenGames)
        return model
    }

    Component {
        id: appModelComponent
        AppModel {}
    }

    // At creation rather than activation, so that a selection survives a return from a stream.
    Component.onCompleted: {
        // The tile that was current while the model filled would keep the keys otherwise, and
        // Return would launch an app that was never selected.
        if (currentItem) {
            currentItem.focus = false
        }
        currentIndex = -1
    }

    StackView.onActivated: {
        appModel.computerLost.connect(computerLost)

        if (currentIndex === -1 && SdlGamepadKeyNavigation.getConnectedGamepads() > 0) {
            currentIndex = 0
        }

        if (!showGames && !showHiddenGames) {
            var directLaunchAppIndex = appModel.getDirectLaunchAppIndex()
            if (directLaunchAppIndex >= 0) {
                currentIndex = directLaunchAppIndex
                showGames = true
                // Once the activation has returned: the stack takes no push while it completes
                // an immediate one.
                var directLaunchTile = currentItem
                Qt.callLater(function() {
                    if (directLaunchTile && appGrid.StackView.status === StackView.Active) {
                        directLaunchTile.launchOrResumeSelectedApp(false)
                    }
                })
            }
        }
    }

    // While a segue is on top a lost host pops nothing.
    StackView.onDeactivating: appModel.computerLost.disconnect(computerLost)

    model: appModel

    delegate: NavigableItemDelegate {
        id: appDelegate
        width: 220
        height: 287
        grid: appGrid

        opacity: model.hidden ? 0.4 : 1.0

        function launchOrResumeSelectedApp(quitExistingApp) {
            var runningId = appModel.getRunningAppId()
            if (runningId !== 0 && runningId !== model.appid) {
                // Another app runs: it has to be quit first, and only the user may decide that.
                if (quitExistingApp) {
                    quitAppDialog.appName = appModel.getRunningAppName()
                    quitAppDialog.segueToStream = true
                    quitAppDialog.nextAppName = model.name
                    quitAppDialog.nextAppIndex = index
                    quitAppDialog.open()
                }
                return
            }

            var component = Qt.createComponent("StreamSegue.qml")
            var segue = component.createObject(stackView, {
                "appName": model.name,
                "session": appModel.createSessionForApp(index),
                "isResume": runningId === model.appid
            })
            stackView.push(segue)
        }

        function doQuitGame() {
            quitAppDialog.appName = appModel.getRunningAppName()
            quitAppDialog.segueToStream = false
            quitAppDialog.open()
        }

        function openMenuAtTile() {
            if (contextMenuLoader.item) {
                // Without a place the menu would open at the pointer, wherever that is.
                contextMenuLoader.item.popup(appDelegate, appDelegate.width / 2, appDelegate.height / 2)
            }
        }

        function openMenuAtPointer() {
            if (contextMenuLoader.item) {
                contextMenuLoader.item.popup()
            }
        }

        Image {
            id: appIcon
            objectName: "boxArt"

            property bool isPlaceholder: false

            anchors.horizontalCenter: parent.horizontalCenter
            y: 10
            source: model.boxart

            onSourceSizeChanged: {
                // The art that older hosts serve for apps without box art (130 x 180 and
                // 628 x 888), and the player's own placeholder (200 x 266). An app collector's
                // art is always real, whatever its size.
                isPlaceholder = !model.appCollectorGame &&
                        ((sourceSize.width === 130 && sourceSize.height === 180) ||
                         (sourceSize.width === 628 && sourceSize.height === 888) ||
                         (sourceSize.width === 200 && sourceSize.height === 266))
                width = 200
                height = 267
            }

            // The tile's own rather than the shared attached one: that one keeps its timeout
            // when the selection moves on, so a tile selected near its end lost its name at once.
            ToolTip {
                objectName: "nameToolTip"
                text: model.name
                delay: 1000
                timeout: 5000
                visible: (appDelegate.hovered || appDelegate.highlighted) &&
                         (!appNameText.visible || appNameText.truncated)
            }

            Label {
                id: appNameText
                objectName: "appName"
                visible: appIcon.isPlaceholder
                anchors.bottom: parent.bottom
                width: parent.width
                // The top of the art is left to the running app's buttons.
                height: model.running ? 175 : parent.height
                leftPadding: 20
                rightPadding: 20
                text: model.name
                font.pointSize: 22
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
        }

        Loader {
            id: runningOverlayLoader
            objectName: "runningOverlay"
            active: model.running
            asynchronous: true
            anchors.fill: appIcon

            sourceComponent: Item {
                RoundButton {
                    objectName: "resumeButton"
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: appIcon.isPlaceholder ? -47 : 0
                    anchors.verticalCenterOffset: appIcon.isPlaceholder ? -75 : -60
                    width: 85
                    height: 85
                    // The focus stays with the grid or the tool bar.
                    focusPolicy: Qt.NoFocus
                    Material.background: "#D0808080"
                    icon.source: "qrc:/res/play_arrow_FILL1_wght700_GRAD200_opsz48.svg"
                    icon.width: 75
                    icon.height: 75

                    onClicked: appDelegate.launchOrResumeSelectedApp(true)

                    ToolTip.text: qsTr("Resume Game")
                    ToolTip.delay: 1000
                    ToolTip.timeout: 3000
                    ToolTip.visible: hovered
                }

                RoundButton {
                    objectName: "quitButton"
                    anchors.centerIn: parent
                    anchors.horizontalCenterOffset: appIcon.isPlaceholder ? 47 : 0
                    anchors.verticalCenterOffset: appIcon.isPlaceholder ? -75 : 60
                    width: 85
                    height: 85
                    focusPolicy: Qt.NoFocus
                    Material.background: "#D0808080"
                    icon.source: "qrc:/res/stop_FILL1_wght700_GRAD200_opsz48.svg"
                    icon.width: 75
                    icon.height: 75

                    onClicked: appDelegate.doQuitGame()

                    ToolTip.text: qsTr("Quit Game")
                    ToolTip.delay: 1000
                    ToolTip.timeout: 3000
                    ToolTip.visible: hovered
                }
            }
        }

        // The running app's art does nothing: its buttons act instead.
        onClicked: {
            if (!model.running) {
                launchOrResumeSelectedApp(true)
            }
        }

        onPressAndHold: openMenuAtPointer()

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onClicked: openMenuAtPointer()
        }

        Keys.onMenuPressed: openMenuAtTile()
        // On top of the tile's own click, which does nothing for the running app.
        Keys.onReturnPressed: {
            if (model.running) {
                openMenuAtTile()
            }
        }
        Keys.onEnterPressed: {
            if (model.running) {
                openMenuAtTile()
            }
        }

        Loader {
            id: contextMenuLoader
            objectName: "contextMenuLoader"
            asynchronous: true
            sourceComponent: NavigableMenu {
                id: appContextMenu
                initiator: appDelegate

                NavigableMenuItem {
                    objectName: "launchEntry"
                    text: model.running ? qsTr("Resume Game") : qsTr("Launch Game")
                    onTriggered: appDelegate.launchOrResumeSelectedApp(true)
                }
                NavigableMenuItem {
                    objectName: "quitEntry"
                    text: qsTr("Quit Game")
                    visible: model.running
                    onTriggered: appDelegate.doQuitGame()
                }
                NavigableMenuItem {
                    objectName: "directLaunchEntry"
                    checkable: true
                    checked: model.directLaunch
                    enabled: !model.hidden
                    text: qsTr("Direct Launch")
                    onTriggered: appModel.setAppDirectLaunch(index, !model.directLaunch)

                    ToolTip.text: qsTr("Launch this app immediately when the host is selected, bypassing the app selection grid.")
                    ToolTip.delay: 1000
                    ToolTip.timeout: 3000
                    ToolTip.visible: hovered
                }
                NavigableMenuItem {
                    objectName: "hideEntry"
                    checkable: true
                    checked: model.hidden
                    enabled: model.hidden || (!model.running && !model.directLaunch)
                    text: qsTr("Hide Game")
                    onTriggered: appModel.setAppHidden(index, !model.hidden)

                    ToolTip.text: qsTr("Hide this game from the app grid. To access hidden games, right-click on the host and choose %1.").arg(qsTr("View All Apps"))
                    ToolTip.delay: 1000
                    ToolTip.timeout: 5000
                    ToolTip.visible: hovered
                }
            }
        }
    }

    Label {
        objectName: "noAppsLabel"
        parent: appGrid
        anchors.fill: parent
        visible: appGrid.count === 0
        text: qsTr("This computer doesn't seem to have any applications or some applications are hidden")
        font.pointSize: 20
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }

    NavigableMessageDialog {
        id: quitAppDialog
        objectName: "quitAppDialog"

        property string appName: ""
        property bool segueToStream: false
        property string nextAppName: ""
        property int nextAppIndex: 0

        text: qsTr("Are you sure you want to quit %1? Any unsaved progress will be lost.").arg(appName)
        standardButtons: Dialog.Yes | Dialog.No

        function quitApp() {
            var params = {
                "appName": appName,
                "quitRunningAppFn": function() { appModel.quitRunningApp() }
            }
            // The next session is made now, before the quit changes the host.
            if (segueToStream) {
                params.nextAppName = nextAppName
                params.nextSession = appModel.createSessionForApp(nextAppIndex)
            } else {
                params.nextSession = null
            }
            var component = Qt.createComponent("QuitSegue.qml")
            stackView.push(component.createObject(stackView, params))
        }

        onAccepted: quitApp()
    }

    ScrollBar.vertical: ScrollBar {}
}
