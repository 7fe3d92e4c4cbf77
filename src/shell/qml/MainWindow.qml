import QtQuick
import QtQuick.Templates as T
import Quillmere.Launcher.Themes

// The launcher's only window. What it shows is bound to the screen state the view model
// publishes; everything the player sets goes straight into the view model's properties and
// commands. Object names identify controls to tests and to accessibility tools.
Window {
    id: root

    required property var viewModel
    required property var screen

    // Emitted when a press on the background starts dragging the window.
    signal moveStarted()

    Connections {
        target: root.screen
        function onMessageBoxRequested(caption, text, yesNo, okText, yesText, noText) {
            messageBox.open(caption, text, yesNo, okText, yesText, noText)
        }
    }

    // The window has no caption, so a press that no control takes drags it. The window manager
    // does that best; without one the window follows the mouse itself until the release.
    property bool followingMouse: false
    property point pressOnScreen
    property point windowAtPress

    function beginMove(area, mouse) {
        root.moveStarted()
        if (root.startSystemMove())
            return
        pressOnScreen = area.mapToGlobal(mouse.x, mouse.y)
        windowAtPress = Qt.point(root.x, root.y)
        followingMouse = true
    }

    function followMove(area, mouse) {
        if (!followingMouse)
            return
        const now = area.mapToGlobal(mouse.x, mouse.y)
        root.x = windowAtPress.x + now.x - pressOnScreen.x
        root.y = windowAtPress.y + now.y - pressOnScreen.y
    }

    function endMove() {
        followingMouse = false
    }

    function pressPlay() {
        if (playButton.enabled)
            root.viewModel.PlayGameButtonCommand.execute(null)
    }

    component MoveArea: MouseArea {
        acceptedButtons: Qt.LeftButton
        onPressed: (mouse) => root.beginMove(this, mouse)
        onPositionChanged: (mouse) => root.followMove(this, mouse)
        onReleased: root.endMove()
        onCanceled: root.endMove()
    }

    // A row of the settings panel: margins of 25 at the sides and 7 above and below.
    component SettingRow: Item {
        default property alias content: slot.data
        width: parent ? parent.width : 0
        height: slot.childrenRect.height + 14
        Item {
            id: slot
            x: 25
            y: 7
            width: parent.width - 50
        }
    }

    title: "Quillmere - Launcher"
    width: 800
    height: 566
    minimumWidth: 800
    maximumWidth: 800
    minimumHeight: 566
    maximumHeight: 566
    flags: Qt.Window | Qt.FramelessWindowHint
    color: "white"
    visible: false

    T.Control {
        id: content

        anchors.fill: parent
        padding: 0
        font.family: GameTheme.fonts.family
        font.pixelSize: GameTheme.fonts.windowSize

        Image {
            id: background

            objectName: "Background"
            anchors.fill: parent
            source: "Images/background.jpg"
            fillMode: Image.Stretch

            MoveArea {
                anchors.fill: parent
            }
        }

        FocusScope {
            id: mainContent

            objectName: "MainContent"
            anchors.fill: parent
            focus: true
            // Inert under the settings panel and message boxes, for the keyboard as for the mouse.
            enabled: !settingContent.visible && !messageBox.visible

            // Enter that no focused control takes presses Play, through the button's own command.
            Keys.onReturnPressed: root.pressPlay()
            Keys.onEnterPressed: root.pressPlay()

            // Rows: header, free space, and two bands that the Play button straddles.
            readonly property int headerHeight: 70
            readonly property int bandHeight: 162

            Row {
                x: 12
                y: (mainContent.headerHeight - 40) / 2
                leftPadding: 2
                rightPadding: 2
                spacing: 4

                GameThemeStyles.ImageButton {
                    objectName: "RepairButton"
                    text: root.screen.Captions.Repair
                    toolTip: root.screen.Captions.RepairHint
                    width: 42
                    height: 40
                    normalImage: Qt.resolvedUrl("Images/header_button_repair_normal.png")
                    hoverImage: Qt.resolvedUrl("Images/header_button_repair_hover.png")
                    onClicked: root.viewModel.RepairButtonCommand.execute(null)
                }
                GameThemeStyles.ImageButton {
                    objectName: "SettingsButton"
                    text: root.screen.Captions.AppSettings
                    toolTip: root.screen.Captions.AppSettings
                    width: 42
                    height: 40
                    normalImage: Qt.resolvedUrl("Images/header_button_settings_normal.png")
                    hoverImage: Qt.resolvedUrl("Images/header_button_settings_hover.png")
                    onClicked: root.viewModel.SettingsButtonCommand.execute(null)
                }
            }

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 15
                y: 15

                GameThemeStyles.ImageButton {
                    objectName: "MinimizeButton"
                    text: root.screen.Captions.Minimize
                    toolTip: root.screen.Captions.Minimize
                    width: 42
                    height: 40
                    normalImage: Qt.resolvedUrl("Images/header_button_minimize_normal.png")
                    hoverImage: Qt.resolvedUrl("Images/header_button_minimize_hover.png")
                    onClicked: root.viewModel.MinimizeButtonCommand.execute(null)
                }
                GameThemeStyles.ImageButton {
                    objectName: "CloseButton"
                    text: root.screen.Captions.Close
                    toolTip: root.screen.Captions.Close
                    width: 42
                    height: 40
                    normalImage: Qt.resolvedUrl("Images/header_button_close_normal.png")
                    hoverImage: Qt.resolvedUrl("Images/header_button_close_hover.png")
                    onClicked: root.viewModel.CloseButtonCommand.execute(null)
                }
            }

            // Centred over both bands and the full width, less a left margin of 7.
            GameThemeStyles.PlayButton {
                id: playButton

                objectName: "PlayButton"
                enabled: root.screen.PlayEnabled
                x: 7 + (mainContent.width - 7 - width) / 2
                y: mainContent.height - 2 * mainContent.bandHeight + (2 * mainContent.bandHeight - height) / 2
                width: 162
                height: 162
                topPadding: 30
                // Keeps long captions inside the picture's inner ring; they shrink rather than
                // touch it.
                leftPadding: 30
                rightPadding: 30
                onClicked: root.viewModel.PlayGameButtonCommand.execute(null)

                label: GameThemeStyles.ButtonLabel {
                    objectName: "PlayGameButtonTextBlock"
                    text: root.screen.Captions.Play
                    font.pixelSize: 26
                    font.bold: true
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 16
                }
            }

            // The social buttons' texts are names, the same in every language: never drawn, only
            // read out.
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 7
                y: mainContent.height - mainContent.bandHeight - height
                leftPadding: 4
                rightPadding: 4
                spacing: 8

                GameThemeStyles.ImageButton {
                    objectName: "DiscordButton"
                    text: "Discord"
                    width: 30
                    height: 28
                    normalImage: Qt.resolvedUrl("Images/social_discord.png")
                    hoverImage: Qt.resolvedUrl("Images/social_discord_hover.png")
                    onClicked: root.viewModel.SocialButtonCommand.execute("Discord")
                }
                GameThemeStyles.ImageButton {
                    objectName: "FacebookButton"
                    text: "Facebook"
                    width: 30
                    height: 28
                    normalImage: Qt.resolvedUrl("Images/social_facebook.png")
                    hoverImage: Qt.resolvedUrl("Images/social_facebook_hover.png")
                    onClicked: root.viewModel.SocialButtonCommand.execute("Facebook")
                }
                GameThemeStyles.ImageButton {
                    objectName: "InstagramButton"
                    text: "Instagram"
                    width: 30
                    height: 28
                    normalImage: Qt.resolvedUrl("Images/social_instagram.png")
                    hoverImage: Qt.resolvedUrl("Images/social_instagram_hover.png")
                    onClicked: root.viewModel.SocialButtonCommand.execute("Instagram")
                }
                GameThemeStyles.ImageButton {
                    objectName: "TiktokButton"
                    text: "TikTok"
                    width: 30
                    height: 28
                    normalImage: Qt.resolvedUrl("Images/social_tiktok.png")
                    hoverImage: Qt.resolvedUrl("Images/social_tiktok_hover.png")
                    onClicked: root.viewModel.SocialButtonCommand.execute("Tiktok")
                }
                GameThemeStyles.ImageButton {
                    objectName: "YoutubeButton"
                    text: "YouTube"
                    width: 30
                    height: 28
                    normalImage: Qt.resolvedUrl("Images/social_youtube.png")
                    hoverImage: Qt.resolvedUrl("Images/social_youtube_hover.png")
                    onClicked: root.viewModel.SocialButtonCommand.execute("Youtube")
                }
            }

            // The update area: status lines and links above, the progress bar below.
            Item {
                id: updateArea

                y: mainContent.height - mainContent.bandHeight
                width: mainContent.width
                height: mainContent.bandHeight

                readonly property int barRowHeight: 50

                Item {
                    id: statusSlot

                    x: 30
                    y: 23
                    width: updateArea.width / 2 - 30
                    height: updateArea.height - updateArea.barRowHeight - 23 - 20

                    // Long lines wrap before the Play button instead of running under it.
                    readonly property real lineWidth: playButton.x - statusSlot.x - 12

                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: statusSlot.lineWidth
                        topPadding: 3
                        bottomPadding: 3
                        spacing: 6

                        Text {
                            textFormat: Text.PlainText
                            objectName: "VersionTextBlock"
                            width: Math.min(implicitWidth, parent.width)
                            // Until a version is known.
                            visible: text !== ""
                            text: root.screen.VersionLine
                            color: GameTheme.brushes.textPrimary
                            font.family: GameTheme.fonts.family
                            font.pixelSize: 15
                            wrapMode: Text.Wrap
                        }
                        Text {
                            id: updateStateText

                            textFormat: Text.PlainText
                            objectName: "UpdateStateTextBlock"
                            width: Math.min(implicitWidth, parent.width)
                            text: root.screen.StatusLine
                            color: GameTheme.brushes.statusText
                            font.family: GameTheme.fonts.family
                            font.pixelSize: 15
                            wrapMode: Text.Wrap
                        }
                        Text {
                            textFormat: Text.PlainText
                            objectName: "UpdateStatisticTextBlock"
                            width: Math.min(implicitWidth, parent.width)
                            visible: text !== ""
                            text: root.screen.StatisticLine
                            color: GameTheme.brushes.textPrimary
                            font.family: GameTheme.fonts.family
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                        }
                        // After a failed update: starts the launcher again.
                        GameThemeStyles.LinkButton {
                            objectName: "RetryButton"
                            visible: root.screen.RetryVisible
                            width: Math.max(113, retryLabel.implicitWidth + 24)
                            height: 34
                            onClicked: root.viewModel.RetryButtonCommand.execute(null)

                            label: GameThemeStyles.ButtonLabel {
                                id: retryLabel

                                objectName: "RetryButtonTextBlock"
                                text: root.screen.Captions.Retry
                                font.pixelSize: 14
                            }
                        }
                    }
                }

                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 35
                    y: (updateArea.height - updateArea.barRowHeight - height) / 2
                    leftPadding: 5
                    rightPadding: 5
                    spacing: 10

                    GameThemeStyles.LinkButton {
                        objectName: "WebSiteButton"
                        width: 113
                        height: 40
                        onClicked: root.viewModel.WebSiteButtonCommand.execute(null)

                        label: GameThemeStyles.ButtonLabel {
                            objectName: "WebSiteButtonTextBlock"
                            text: root.screen.Captions.WebSite
                            font.pixelSize: 14
                        }
                    }
                    GameThemeStyles.LinkButton {
                        objectName: "SupportButton"
                        width: 113
                        height: 40
                        onClicked: root.viewModel.SupportButtonCommand.execute(null)

                        label: GameThemeStyles.ButtonLabel {
                            objectName: "SupportButtonTextBlock"
                            text: root.screen.Captions.Support
                            font.pixelSize: 14
                        }
                    }
                }

                Text {
                    textFormat: Text.PlainText
                    objectName: "ProgressPercentTextBlock"
                    x: 10
                    y: updateArea.height - updateArea.barRowHeight + 11
                    // Whole percent, halves rounded up, as the bar's value is never negative.
                    text: Math.round(updateProgressBar.value) + "%"
                    color: GameTheme.brushes.statusText
                    font.family: GameTheme.fonts.family
                    font.pixelSize: 15
                }

                GameThemeStyles.ThemedProgressBar {
                    id: updateProgressBar

                    objectName: "UpdateProgressBar"
                    Accessible.name: updateStateText.text
                    x: 66 + 10
                    y: updateArea.height - updateArea.barRowHeight + 11
                    // The pause control takes its place at the end of the bar while it shows.
                    width: updateArea.width - x - 22 - (pauseButton.visible ? pauseButton.width + 8 : 0)
                    height: updateArea.barRowHeight - 11 - 21
                    from: 0
                    to: 100
                    value: root.screen.ProgressPercent
                }

                // While files download: pauses them, and resumes them once paused.
                GameThemeStyles.PauseButton {
                    id: pauseButton

                    objectName: "PauseButton"
                    visible: root.screen.PauseVisible
                    checked: root.screen.Paused
                    text: root.screen.PauseAction
                    toolTip: root.screen.PauseAction
                    x: updateProgressBar.x + updateProgressBar.width + 8
                    y: updateProgressBar.y + (updateProgressBar.height - height) / 2
                    onClicked: root.viewModel.PauseButtonCommand.execute(null)
                }
            }
        }

        FocusScope {
            id: settingContent

            objectName: "SettingContent"
            anchors.fill: parent
            visible: root.screen.SettingsVisible
            enabled: !messageBox.visible

            // The control that had the focus when the panel opened gets it back when it closes.
            property Item returnFocusTo: null

            onVisibleChanged: {
                if (visible) {
                    const focused = root.activeFocusItem
                    returnFocusTo = focused && focused !== settingContent ? focused : null
                    forceActiveFocus()
                    return
                }
                const target = returnFocusTo && returnFocusTo.visible ? returnFocusTo : mainContent
                returnFocusTo = null
                if (messageBox.visible)
                    messageBox.returnFocusTo = target
                else
                    target.forceActiveFocus()
            }

            // Escape is the Cancel button.
            Keys.onEscapePressed: root.viewModel.SettingsCancelButtonCommand.execute(null)

            // Takes every press aimed at the main content; a press here still drags the window.
            Rectangle {
                objectName: "SettingCover"
                anchors.fill: parent
                color: GameTheme.brushes.settingCover

                MoveArea {
                    anchors.fill: parent
                    hoverEnabled: true
                }
            }

            Rectangle {
                id: settingPanel

                objectName: "SettingPanel"
                anchors.centerIn: parent
                width: 400
                // Grows only if the volume row is shown, so that no row runs under the buttons.
                height: Math.max(370, settingRows.height + settingButtons.height + 15 + 8)

                // Options start 127 pixels into their row, unless a caption needs more room.
                readonly property real optionsX: Math.min(170, Math.max(127,
                        audioLabel.implicitWidth + 10, windowLabel.implicitWidth + 10,
                        volumeRow.visible ? volumeLabel.implicitWidth + 10 : 0))
                color: GameTheme.brushes.panelBackground
                border.width: 1
                border.color: GameTheme.brushes.panelBorder

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 1
                    color: GameTheme.brushes.panelInnerBackground
                }

                Column {
                    id: settingRows

                    width: parent.width

                    Item {
                        width: 1
                        height: 6
                    }

                    SettingRow {
                        Column {
                            width: parent.width
                            spacing: 4

                            GameThemeStyles.PanelLabel {
                                id: usernameLabel

                                objectName: "UsernameTextBlock"
                                width: parent.width
                                text: root.screen.Captions.Username
                            }
                            GameThemeStyles.ThemedTextField {
                                objectName: "UsernameTextBox"
                                width: parent.width
                                height: 28
                                maximumLength: 50
                                Accessible.name: usernameLabel.text
                                text: root.viewModel.UsernameTextBoxValue
                                onTextEdited: root.viewModel.UsernameTextBoxValue = text
                            }
                        }
                    }

                    SettingRow {
                        Column {
                            width: parent.width
                            spacing: 4

                            GameThemeStyles.PanelLabel {
                                id: resolutionLabel

                                objectName: "ResolutionTextBlock"
                                width: parent.width
                                text: root.screen.Captions.Resolution
                            }
                            GameThemeStyles.ThemedComboBox {
                                objectName: "ResolutionComboBox"
                                Accessible.name: resolutionLabel.text
                                width: parent.width
                                height: 28
                                model: root.screen.ResolutionItems
                                currentIndex: root.viewModel.ResolutionComboBoxSelectedIndex
                                onActivated: (index) => { root.viewModel.ResolutionComboBoxSelectedIndex = index }
                                // A new list moves the selection to its first item; the view
                                // model's stays.
                                onModelChanged: currentIndex = Qt.binding(() => root.viewModel.ResolutionComboBoxSelectedIndex)
                            }
                        }
                    }

                    SettingRow {
                        Column {
                            width: parent.width
                            spacing: 4

                            GameThemeStyles.PanelLabel {
                                id: languageLabel

                                objectName: "LanguageTextBlock"
                                width: parent.width
                                text: root.screen.Captions.Language
                            }
                            GameThemeStyles.ThemedComboBox {
                                objectName: "LanguageComboBox"
                                Accessible.name: languageLabel.text
                                width: parent.width
                                height: 28
                                model: ["English", "Português"]
                                currentIndex: root.viewModel.LanguageComboBoxSelectedIndex
                                onActivated: (index) => {
                                    root.viewModel.LanguageComboBoxSelectedIndex = index
                                    root.viewModel.LanguageComboBoxChanged.execute(null)
                                }
                            }
                        }
                    }

                    SettingRow {
                        GameThemeStyles.PanelLabel {
                            id: audioLabel

                            objectName: "AudioOptionsTextBlock"
                            width: settingPanel.optionsX - 10
                            height: Math.max(implicitHeight, 20)
                            text: root.screen.Captions.SoundOptions
                        }
                        Column {
                            x: settingPanel.optionsX
                            width: parent.width - x
                            spacing: 5

                            GameThemeStyles.ThemedCheckBox {
                                objectName: "SoundCheckBox"
                                width: Math.min(implicitWidth, parent.width)
                                text: root.screen.Captions.AudioEffects
                                checked: root.viewModel.SoundCheckBoxIsChecked
                                onToggled: root.viewModel.SoundCheckBoxIsChecked = checked
                            }
                            GameThemeStyles.ThemedCheckBox {
                                objectName: "MusicCheckBox"
                                width: Math.min(implicitWidth, parent.width)
                                text: root.screen.Captions.Music
                                checked: root.viewModel.MusicCheckBoxIsChecked
                                onToggled: root.viewModel.MusicCheckBoxIsChecked = checked
                            }
                        }
                    }

                    SettingRow {
                        id: volumeRow

                        objectName: "VolumeRow"
                        visible: false

                        GameThemeStyles.PanelLabel {
                            id: volumeLabel

                            objectName: "VolumeLevelTextBlock"
                            width: settingPanel.optionsX - 10
                            height: Math.max(implicitHeight, 28)
                            text: root.screen.Captions.Volume
                        }
                        GameThemeStyles.ThemedSlider {
                            objectName: "VolumeLevelSlider"
                            Accessible.name: volumeLabel.text
                            x: settingPanel.optionsX
                            width: parent.width - x
                            value: root.viewModel.VolumeLevelSliderValue
                            onMoved: root.viewModel.VolumeLevelSliderValue = value
                        }
                    }

                    SettingRow {
                        GameThemeStyles.PanelLabel {
                            id: windowLabel

                            objectName: "WindowOptionsTextBlock"
                            width: settingPanel.optionsX - 10
                            height: Math.max(implicitHeight, 20)
                            text: root.screen.Captions.WindowOptions
                        }
                        GameThemeStyles.ThemedCheckBox {
                            objectName: "WindowModeCheck"
                            x: settingPanel.optionsX
                            width: Math.min(implicitWidth, parent.width - x)
                            text: root.screen.Captions.WindowedMode
                            checked: root.viewModel.WindowModeCheckBoxIsChecked
                            onToggled: root.viewModel.WindowModeCheckBoxIsChecked = checked
                        }
                    }

                    SettingRow {
                        Column {
                            width: parent.width
                            spacing: 4

                            GameThemeStyles.PanelLabel {
                                id: downloadRateLabel

                                objectName: "DownloadRateTextBlock"
                                width: parent.width
                                text: root.screen.Captions.DownloadRate
                            }
                            GameThemeStyles.ThemedComboBox {
                                objectName: "DownloadRateComboBox"
                                Accessible.name: downloadRateLabel.text
                                width: parent.width
                                height: 28
                                model: root.screen.DownloadRateItems
                                currentIndex: root.viewModel.DownloadRateComboBoxSelectedIndex
                                onActivated: (index) => { root.viewModel.DownloadRateComboBoxSelectedIndex = index }
                                // The items are rebuilt in each language; the selection is the
                                // view model's throughout.
                                onModelChanged: currentIndex = Qt.binding(() => root.viewModel.DownloadRateComboBoxSelectedIndex)
                            }
                        }
                    }
                }

                Row {
                    id: settingButtons

                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 15
                    spacing: 20

                    GameThemeStyles.PanelButton {
                        objectName: "ApplyButton"
                        width: 100
                        height: 48
                        onClicked: root.viewModel.SettingsApplyButtonCommand.execute(null)

                        label: GameThemeStyles.ButtonLabel {
                            objectName: "ApplyButtonTextBlock"
                            text: root.screen.Captions.Apply
                            font.pixelSize: 16
                        }
                    }
                    GameThemeStyles.PanelButton {
                        objectName: "CancelButton"
                        width: 100
                        height: 48
                        onClicked: root.viewModel.SettingsCancelButtonCommand.execute(null)

                        label: GameThemeStyles.ButtonLabel {
                            objectName: "CancelButtonTextBlock"
                            text: root.screen.Captions.Cancel
                            font.pixelSize: 16
                        }
                    }
                }
            }
        }

        GameThemeStyles.MessageBox {
            id: messageBox

            objectName: "MessageBox"
            anchors.fill: parent
            z: 10
            // 1 OK, 2 Yes, 3 No.
            onClosed: (result) => root.screen.closeMessageBox(result)
        }
    }
}
