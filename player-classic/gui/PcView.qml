import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import ComputerModel 1.0

import ComputerManager 1.0
import StreamingPreferences 1.0
import SystemProperties 1.0
import SdlGamepadKeyNavigation 1.0

// The hosts page: one tile per known host. A tile opens the host's apps, pairs with it, or
// offers the host's menu; the main window's add-host dialog reports its outcome here.
CenteredGridView {
    property ComputerModel computerModel: createModel()

    id: pcGrid
    objectName: qsTr("Computers")
    focus: true
    activeFocusOnTab: true
    topMargin: 20
    bottomMargin: 5
    cellWidth: 310
    cellHeight: 330
    model: computerModel

    // No tile is highlighted until the user moves. Set here and not on activation, so that a
    // selection survives a return from another page.
    Component.onCompleted: {
        // The tile that was current while the model filled would keep the keys otherwise.
        if (currentItem) {
            currentItem.focus = false
        }
        currentIndex = -1
    }

    // The add reports are connected while the page is active.
    property bool hearsAdds: false

    StackView.onActivated: {
        ComputerManager.computerAddCompleted.connect(addComplete)
        hearsAdds = true

        // Gamepad users start on the first tile.
        if (currentIndex === -1 && SdlGamepadKeyNavigation.getConnectedGamepads() > 0) {
            currentIndex = 0
        }
    }

    // An add that completes under another page is not reported.
    StackView.onDeactivating: stopHearingAdds()
    // Nor one that completes after the page is gone.
    Component.onDestruction: stopHearingAdds()

    function stopHearingAdds() {
        if (hearsAdds) {
            ComputerManager.computerAddCompleted.disconnect(addComplete)
            hearsAdds = false
        }
    }

    function pairingComplete(error) {
        // Closed even if the user cancelled it: the attempt went on.
        pairDialog.close()

        if (error !== undefined) {
            errorDialog.text = error
            errorDialog.helpText = ""
            errorDialog.open()
        }
    }

    function addComplete(success, detectedPortBlocking) {
        if (success) {
            return
        }
        errorDialog.text = qsTr("Unable to connect to the specified PC.")
        if (detectedPortBlocking) {
            errorDialog.text += "\n\n" + qsTr("This PC's Internet connection is blocking Farrowick. Streaming over the Internet may not work while connected to this network.")
            // The network is the cause; the help of an earlier use does not apply.
            errorDialog.helpText = ""
        } else {
            errorDialog.helpText = qsTr("Click the Help button for possible solutions.")
        }
        errorDialog.open()
    }

    function createModel() {
        // The stack gives a page its parent only after creating it; until then the page keeps it.
        var model = computerModelComponent.createObject(parent ? parent : pcGrid)
        model.initialize(ComputerManager)
        model.pairingCompleted.connect(pairingComplete)
        model.connectionTestCompleted.connect(testConnectionDialog.connectionTestComplete)
        return model
    }

    function openAppView(row, name, showHiddenGames) {
        var properties = { "computerIndex": row, "objectName": name }
        if (showHiddenGames) {
            properties["showHiddenGames"] = true
        }
        stackView.push(Qt.resolvedUrl("AppView.qml"), properties)
    }

    function openDeleteDialog(row, name) {
        deletePcDialog.pcIndex = row
        deletePcDialog.pcName = name
        deletePcDialog.open()
    }

    Component {
        id: computerModelComponent
        ComputerModel {}
    }

    // Shown while there are no tiles, in the middle of the page rather than of the content.
    Row {
        parent: pcGrid
        anchors.centerIn: parent
        spacing: 5
        visible: pcGrid.count === 0

        BusyIndicator {
            id: searchSpinner
            visible: StreamingPreferences.enableMdns
            running: visible
        }

        Label {
            objectName: "searchLabel"
            height: searchSpinner.height
            elide: Label.ElideRight
            text: StreamingPreferences.enableMdns ? qsTr("Searching for compatible hosts on your local network...")
                                                  : qsTr("Automatic PC discovery is disabled. Add your PC manually.")
            font.pointSize: 20
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
        }
    }

    delegate: NavigableItemDelegate {
        id: pcItem
        width: 300
        height: 320
        grid: pcGrid

        // Null until the menu has loaded.
        readonly property NavigableMenu pcContextMenu: pcContextMenuLoader.item

        Image {
            id: pcIcon
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/res/desktop_windows-48px.svg"
            sourceSize.width: 200
            sourceSize.height: 200
        }

        Image {
            id: stateIcon
            objectName: model.online ? "lockIcon" : "offlineIcon"
            anchors.horizontalCenter: pcIcon.horizontalCenter
            anchors.verticalCenter: pcIcon.verticalCenter
            anchors.verticalCenterOffset: model.online ? -16 : -18
            visible: !model.statusUnknown && (!model.online || !model.paired)
            source: model.online ? "qrc:/res/baseline-lock-24px.svg" : "qrc:/res/warning_FILL1_wght300_GRAD200_opsz24.svg"
            sourceSize.width: model.online ? 70 : 75
            sourceSize.height: model.online ? 70 : 75
        }

        BusyIndicator {
            objectName: "statusSpinner"
            anchors.horizontalCenter: pcIcon.horizontalCenter
            anchors.verticalCenter: pcIcon.verticalCenter
            anchors.verticalCenterOffset: -15
            width: 75
            height: 75
            visible: model.statusUnknown
            running: visible
        }

        Label {
            id: pcNameText
            objectName: "pcName"
            text: model.name
            width: parent.width
            anchors.top: pcIcon.bottom
            anchors.bottom: parent.bottom
            font.pointSize: 30
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }

        // The tile's own rather than the shared attached one: that one keeps its timeout
        // when the selection moves on, so a tile selected near its end lost its name at once.
        ToolTip {
            objectName: "nameToolTip"
            text: model.name
            delay: 1000
            timeout: 5000
            visible: (pcItem.hovered || pcItem.highlighted) && pcNameText.truncated
        }

        Loader {
            id: pcContextMenuLoader
            // A grid of many hosts is built without making every menu first.
            asynchronous: true
            sourceComponent: NavigableMenu {
                id: pcContextMenu
                parent: pcItem
                initiator: pcItem

                MenuItem {
                    text: qsTr("PC Status: %1").arg(model.online ? qsTr("Online") : qsTr("Offline"))
                    font.bold: true
                    enabled: false
                }
                NavigableMenuItem {
                    text: qsTr("View All Apps")
                    visible: model.online && model.paired
                    onTriggered: pcGrid.openAppView(index, model.name, true)
                }
                NavigableMenuItem {
                    text: qsTr("Wake PC")
                    visible: !model.online && model.wakeable
                    onTriggered: computerModel.wakeComputer(index)
                }
                NavigableMenuItem {
                    text: qsTr("Test Network")
                    onTriggered: {
                        computerModel.testConnectionForComputer(index)
                        testConnectionDialog.open()
                    }
                }
                NavigableMenuItem {
                    text: qsTr("Rename PC")
                    onTriggered: {
                        renamePcDialog.pcIndex = index
                        renamePcDialog.originalName = model.name
                        renamePcDialog.open()
                    }
                }
                NavigableMenuItem {
                    text: qsTr("Delete PC")
                    onTriggered: pcGrid.openDeleteDialog(index, model.name)
                }
                NavigableMenuItem {
                    text: qsTr("View Details")
                    onTriggered: {
                        showPcDetailsDialog.pcDetails = model.details
                        showPcDetailsDialog.open()
                    }
                }
            }
        }

        onClicked: {
            if (model.online) {
                if (!model.serverSupported) {
                    errorDialog.text = qsTr("The version of the host software on %1 is not supported by this build of Farrowick. You must update Farrowick to stream from %1.").arg(model.name)
                    errorDialog.helpText = ""
                    errorDialog.open()
                } else if (model.paired) {
                    pcGrid.openAppView(index, model.name, false)
                } else {
                    var pin = computerModel.generatePinString()
                    computerModel.pairComputer(index, pin)
                    pairDialog.pin = pin
                    pairDialog.open()
                }
            } else if (pcContextMenu) {
                // Offline or not yet polled: what can be done is in the menu.
                pcContextMenu.open()
            }
        }

        onPressAndHold: {
            if (pcContextMenu) {
                pcContextMenu.popup()
            }
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.RightButton
            onClicked: {
                if (pcContextMenu) {
                    pcContextMenu.popup()
                }
            }
        }

        // Taken here, so the main window does not open the settings.
        Keys.onMenuPressed: {
            if (pcContextMenu) {
                pcContextMenu.open()
            }
        }

        Keys.onDeletePressed: pcGrid.openDeleteDialog(index, model.name)
    }

    ErrorMessageDialog {
        id: errorDialog
        objectName: "errorDialog"
        helpUrl: SystemProperties.wikiPageUrl("Setup-Guide")
    }

    NavigableMessageDialog {
        id: pairDialog
        objectName: "pairDialog"
        property string pin: "0000"

        // Only Escape closes it: a click beside it is too easy to make while typing the PIN.
        closePolicy: Popup.CloseOnEscape
        standardButtons: Dialog.Cancel
        text: qsTr("Please enter %1 on your host PC. This dialog will close when pairing is completed.").arg(pin) + "\n\n" +
              qsTr("If your host PC is running host software with a web UI, navigate to that web UI to enter the PIN.")
    }

    NavigableMessageDialog {
        id: deletePcDialog
        objectName: "deletePcDialog"
        property int pcIndex: -1
        property string pcName: ""

        text: qsTr("Are you sure you want to remove '%1'?").arg(pcName)
        standardButtons: Dialog.Yes | Dialog.No
        onAccepted: computerModel.deleteComputer(pcIndex)
    }

    NavigableMessageDialog {
        id: testConnectionDialog
        objectName: "testConnectionDialog"
        closePolicy: Popup.CloseOnEscape
        standardButtons: Dialog.Ok

        onAboutToShow: {
            text = qsTr("Farrowick is testing your network connection to determine if any required ports are blocked.") + "\n\n" +
                   qsTr("This may take a few seconds…")
            showSpinner = true
        }

        // A result after the dialog was closed only updates the closed dialog. Named by id, as the
        // model calls it as a plain function.
        function connectionTestComplete(result, blockedPorts) {
            if (result === -1) {
                testConnectionDialog.text = qsTr("The network test could not be performed because none of Farrowick's connection testing servers were reachable from this PC. Check your Internet connection or try again later.")
                testConnectionDialog.imageSrc = "qrc:/res/baseline-warning-24px.svg"
            } else if (result === 0) {
                testConnectionDialog.text = qsTr("This network does not appear to be blocking Farrowick. If you still have trouble connecting, check your PC's firewall settings.") + "\n\n" +
                       qsTr("If you are trying to stream over the Internet, install the Farrowick Internet Hosting Tool on your gaming PC and run the included Internet Streaming Tester to check your gaming PC's Internet connection.")
                testConnectionDialog.imageSrc = "qrc:/res/baseline-check_circle_outline-24px.svg"
            } else {
                testConnectionDialog.text = qsTr("Your PC's current network connection seems to be blocking Farrowick. Streaming over the Internet may not work while connected to this network.") + "\n\n" +
                       qsTr("The following network ports were blocked:") + "\n" +
                       blockedPorts
                testConnectionDialog.imageSrc = "qrc:/res/baseline-error_outline-24px.svg"
            }
            testConnectionDialog.showSpinner = false
        }
    }

    NavigableMessageDialog {
        id: showPcDetailsDialog
        objectName: "pcDetailsDialog"
        property string pcDetails: ""

        text: pcDetails
        imageSrc: "qrc:/res/baseline-help_outline-24px.svg"
        standardButtons: Dialog.Ok
    }

    NavigableDialog {
        id: renamePcDialog
        objectName: "renamePcDialog"
        property string label: qsTr("Enter the new name for this PC:")
        property string originalName
        property int pcIndex: -1

        standardButtons: Dialog.Ok | Dialog.Cancel

        onOpened: editText.forceActiveFocus()
        onClosed: editText.clear()
        onAccepted: {
            if (editText.text) {
                computerModel.renameComputer(pcIndex, editText.text)
            }
        }

        ColumnLayout {
            anchors.fill: parent

            Label {
                text: renamePcDialog.label
                font.bold: true
            }

            TextField {
                id: editText
                objectName: "nameField"
                Layout.fillWidth: true
                focus: true
                placeholderText: renamePcDialog.originalName

                Keys.onReturnPressed: renamePcDialog.accept()
                Keys.onEnterPressed: renamePcDialog.accept()
            }
        }
    }

    ScrollBar.vertical: ScrollBar {}
}
