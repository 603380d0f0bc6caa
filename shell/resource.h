// Resource numbers shared by both programs' resource scripts and the shell.
#ifndef KIT_SHELL_RESOURCE_H
#define KIT_SHELL_RESOURCE_H

#define IDS_APP_TITLE 103
#define IDD_ABOUTBOX 103
#define IDM_ABOUT 104
#define IDM_EXIT 105
#define IDI_PROGRAM 107
#define IDI_SMALL 108
#define IDC_PROGRAM 109
#define IDM_UPDATE_FIRMWARE 110
#define IDI_ABOUT 128
// Brannic's release pin (RCDATA), which dist fills in a release bundle.
#define IDR_RELEASE_PIN 120

#ifndef IDC_STATIC
#define IDC_STATIC -1
#endif

#endif
