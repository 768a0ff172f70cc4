import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window

import ComputerManager 1.0
import AutoUpdateChecker 1.0
import StreamingPreferences 1.0
import SystemProperties 1.0
import SdlGamepadKeyNavigation 1.0

// The classic interface's frame: the tool bar, the one page stack that every page lives in,
// the dialogs that belong to no page, and when the host list is polled.
ApplicationWindow {
    id: window
    width: 1280
    height: 600

    // Polling was started here and not stopped since.
    property bool pollingActive: false
    // The next back step returns to the first page (after a live language change the apps
    // page no longer works).
    property bool clearOnBack: false
    // How long polling goes on after the window loses the focus. Only tests change it.
    property int inactivityTimeoutMs: 300000

    function doEarlyInit() {
        // A darker background than Material 3's, for contrast between placeholder box art
        // and the app grid.
        if (SystemProperties.usesMaterial3Theme) {
            Material.background = "#303030"
        }
        SdlGamepadKeyNavigation.enable()
    }

    function goBack() {
        if (clearOnBack) {
            stackView.pop(null)
            clearOnBack = false
        } else {
            stackView.pop()
        }
    }

    // Back to the page of that type when the stack holds one, so it is never stacked twice.
    function navigateTo(url, objectType) {
        var existing = stackView.find(function(item, index) { return item instanceof objectType })
        if (existing !== null) {
            stackView.pop(existing)
        } else {
            stackView.push(url)
        }
    }

    function hasHardwareAccelerationChanged() {
        if (!SystemProperties.hasHardwareAcceleration &&
                StreamingPreferences.videoDecoderSelection !== StreamingPreferences.VDS_FORCE_SOFTWARE) {
            noHwDecoderDialog.open()
        }
    }

    function hasUnmappedGamepadsChanged() {
        if (SystemProperties.unmappedGamepads) {
            unmappedGamepadDialog.unmappedGamepads = SystemProperties.unmappedGamepads
            unmappedGamepadDialog.open()
        }
    }

    function startPollingHere() {
        inactivityTimer.stop()
        if (!pollingActive) {
            ComputerManager.startPolling()
            pollingActive = true
        }
    }

    function stopPollingHere() {
        if (pollingActive) {
            ComputerManager.stopPollingAsync()
            pollingActive = false
        }
    }

    // Gamepads drive the interface only while the window has the focus.
    function reportFocus() {
        SdlGamepadKeyNavigation.notifyWindowFocus(visible && active)
    }

    // In the command-line modes the host seeker owns polling.
    onVisibleChanged: {
        if (isGuiLaunch) {
            if (!visible) {
                // A stream took over the screen.
                inactivityTimer.stop()
                stopPollingHere()
            } else if (active) {
                startPollingHere()
            }
        }
        reportFocus()
    }

    onActiveChanged: {
        if (isGuiLaunch) {
            if (active) {
                startPollingHere()
            } else {
                // Hosts keep coming online for a while, as when the user fixes one on another
                // screen.
                inactivityTimer.restart()
            }
        }
        reportFocus()
    }

    Timer {
        id: inactivityTimer
        interval: window.inactivityTimeoutMs
        repeat: false
        onTriggered: {
            if (!window.active) {
                window.stopPollingHere()
            }
        }
    }

    Component.onCompleted: {
        if (SystemProperties.hasDesktopEnvironment) {
            if (StreamingPreferences.uiDisplayMode === StreamingPreferences.UI_MAXIMIZED) {
                window.showMaximized()
            } else if (StreamingPreferences.uiDisplayMode === StreamingPreferences.UI_FULLSCREEN) {
                window.showFullScreen()
            } else {
                window.show()
            }
        } else {
            window.showFullScreen()
        }

        if (isGuiLaunch) {
            // Both checks run when the asynchronous probe reports.
            SystemProperties.hasHardwareAccelerationChanged.connect(hasHardwareAccelerationChanged)
            SystemProperties.unmappedGamepadsChanged.connect(hasUnmappedGamepadsChanged)
            SystemProperties.startAsyncLoad()
        }
    }

    // Long tooltips wrap at 400 pixels and short ones keep their natural width.
    Text {
        id: tooltipTextLayoutHelper
        visible: false
        font: ToolTip.toolTip.font
        text: ToolTip.toolTip.text
        Component.onCompleted: {
            ToolTip.toolTip.contentWidth = Qt.binding(function() {
                return Math.min(tooltipTextLayoutHelper.width, 400)
            })
        }
    }

    StackView {
        id: stackView
        anchors.fill: parent
        focus: true

        Component.onCompleted: {
            doEarlyInit()
            push(initialView)
        }

        // The focus follows a back step.
        onCurrentItemChanged: {
            if (currentItem) {
                currentItem.forceActiveFocus()
            }
        }

        function handleBack() {
            if (depth > 1) {
                goBack()
            } else {
                quitConfirmationDialog.open()
            }
        }

        Keys.onEscapePressed: handleBack()
        Keys.onBackPressed: handleBack()
        // The gamepad's settings button arrives as Menu, or as Hangup where the focused
        // control would take Menu itself.
        Keys.onMenuPressed: settingsButton.clicked()
        Keys.onHangupPressed: settingsButton.clicked()
    }

    header: ToolBar {
        id: toolBar
        height: 60
        anchors.topMargin: 5
        anchors.bottomMargin: 5

        readonly property string pageTitle: stackView.currentItem ? stackView.currentItem.objectName : ""
        readonly property bool onSettingsPage: stackView.currentItem instanceof SettingsView

        Label {
            id: titleLabel
            objectName: "centredTitle"
            visible: toolBar.width > 700
            anchors.fill: parent
            text: toolBar.pageTitle
            font.pointSize: 20
            elide: Label.ElideRight
            horizontalAlignment: Qt.AlignHCenter
            verticalAlignment: Qt.AlignVCenter
        }

        RowLayout {
            spacing: 10
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.fill: parent

            NavigableToolButton {
                id: backButton
                visible: stackView.depth > 1
                iconSource: "qrc:/res/arrow_left.svg"
                onClicked: goBack()
                Keys.onDownPressed: stackView.currentItem.forceActiveFocus(Qt.TabFocus)
            }

            // The title's place while the bar is too narrow for the centred one.
            Label {
                id: rowTitleLabel
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: titleLabel.visible ? "" : toolBar.pageTitle
                font.pointSize: titleLabel.font.pointSize
                elide: Label.ElideRight
                verticalAlignment: Qt.AlignVCenter
            }

            Label {
                id: versionLabel
                visible: toolBar.onSettingsPage
                text: qsTr("Version %1").arg(SystemProperties.versionString)
                font.pointSize: 12
                horizontalAlignment: Qt.AlignRight
                verticalAlignment: Qt.AlignVCenter
            }

            NavigableToolButton {
                id: communityButton
                readonly property string address: SystemProperties.communityChatUrl()
                visible: SystemProperties.hasBrowser && address !== "" && toolBar.onSettingsPage
                iconSource: "qrc:/res/community.svg"
                ToolTip.delay: 1000
                ToolTip.timeout: 3000
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Join our community chat")
                onClicked: Qt.openUrlExternally(address)
                Keys.onDownPressed: stackView.currentItem.forceActiveFocus(Qt.TabFocus)
            }

            NavigableToolButton {
                id: addPcButton
                visible: stackView.currentItem instanceof PcView
                iconSource: "qrc:/res/ic_add_to_queue_white_48px.svg"
                ToolTip.delay: 1000
                ToolTip.timeout: 3000
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Add PC manually") + (newPcShortcut.nativeText ? (" (" + newPcShortcut.nativeText + ")") : "")
                onClicked: addPcDialog.open()
                Keys.onDownPressed: stackView.currentItem.forceActiveFocus(Qt.TabFocus)

                Shortcut {
                    id: newPcShortcut
                    sequence: StandardKey.New
                    enabled: addPcButton.visible
                    onActivated: addPcButton.clicked()
                }
            }

            NavigableToolButton {
                id: updateButton
                objectName: "updateButton"
                property string browserUrl: ""
                visible: false
                iconSource: "qrc:/res/update.svg"
                ToolTip.delay: 1000
                ToolTip.timeout: 3000
                ToolTip.visible: hovered || visible

                function updateAvailable(version, url) {
                    ToolTip.text = qsTr("Update available for Farrowick: Version %1").arg(version)
                    browserUrl = url
                    visible = true
                }

                Component.onCompleted: {
                    AutoUpdateChecker.onUpdateAvailable.connect(updateAvailable)
                    AutoUpdateChecker.start()
                }

                onClicked: {
                    if (SystemProperties.hasBrowser) {
                        Qt.openUrlExternally(browserUrl)
                    }
                }
                Keys.onDownPressed: stackView.currentItem.forceActiveFocus(Qt.TabFocus)
            }

            NavigableToolButton {
                id: helpButton
                readonly property string address: SystemProperties.wikiPageUrl("Setup-Guide")
                visible: SystemProperties.hasBrowser && address !== ""
                iconSource: "qrc:/res/question_mark.svg"
                ToolTip.delay: 1000
                ToolTip.timeout: 3000
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Help") + (helpShortcut.nativeText ? (" (" + helpShortcut.nativeText + ")") : "")
                onClicked: Qt.openUrlExternally(address)
                Keys.onDownPressed: stackView.currentItem.forceActiveFocus(Qt.TabFocus)

                Shortcut {
                    id: helpShortcut
                    sequence: StandardKey.HelpContents
                    enabled: helpButton.visible
                    onActivated: helpButton.clicked()
                }
            }

            NavigableToolButton {
                id: settingsButton
                iconSource: "qrc:/res/settings.svg"
                ToolTip.delay: 1000
                ToolTip.timeout: 3000
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Settings") + (settingsShortcut.nativeText ? (" (" + settingsShortcut.nativeText + ")") : "")
                onClicked: navigateTo("qrc:/gui/SettingsView.qml", SettingsView)
                Keys.onDownPressed: stackView.currentItem.forceActiveFocus(Qt.TabFocus)

                Shortcut {
                    id: settingsShortcut
                    sequence: StandardKey.Preferences
                    onActivated: settingsButton.clicked()
                }
            }
        }
    }

    ErrorMessageDialog {
        id: noHwDecoderDialog
        text: qsTr("No functioning hardware accelerated video decoder was detected by Farrowick. Your streaming performance may be severely degraded in this configuration.")
        helpText: qsTr("Click the Help button for more information on solving this problem.")
        helpUrl: SystemProperties.wikiPageUrl("Fixing-Hardware-Decoding-Problems")
    }

    ErrorMessageDialog {
        id: unmappedGamepadDialog
        property string unmappedGamepads: ""
        text: qsTr("Farrowick detected gamepads without a mapping:") + "\n" + unmappedGamepads
        helpTextSeparator: "\n\n"
        helpText: qsTr("Click the Help button for information on how to map your gamepads.")
        helpUrl: SystemProperties.wikiPageUrl("Gamepad-Mapping")
    }

    NavigableMessageDialog {
        id: quitConfirmationDialog
        standardButtons: Dialog.Yes | Dialog.No
        text: qsTr("Are you sure you want to quit?")
        onAccepted: Qt.quit()
    }

    // Lives here rather than in the stream segue so that it outlives that page.
    ErrorMessageDialog {
        id: streamSegueErrorDialog
        property bool quitAfter: false

        onClosed: {
            if (quitAfter) {
                Qt.quit()
            }
            // Each stream starts with an empty dialog.
            text = ""
        }
    }

    NavigableDialog {
        id: addPcDialog
        property string label: qsTr("Enter the IP address of your host PC:")

        standardButtons: Dialog.Ok | Dialog.Cancel

        onOpened: editText.forceActiveFocus()
        onClosed: editText.clear()
        // An empty field calls nothing; one of blanks only passes the empty address on, and the
        // host list reports the failed add.
        onAccepted: {
            if (editText.text) {
                ComputerManager.addNewHostManually(editText.text.trim())
            }
        }

        ColumnLayout {
            anchors.fill: parent

            Label {
                text: addPcDialog.label
                font.bold: true
            }

            TextField {
                id: editText
                objectName: "addressField"
                Layout.fillWidth: true
                focus: true

                Keys.onReturnPressed: addPcDialog.accept()
                Keys.onEnterPressed: addPcDialog.accept()
            }
        }
    }
}
