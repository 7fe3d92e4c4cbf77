import QtQuick

// The application is its one window; the program hands it the view model when it loads this.
MainWindow {}
