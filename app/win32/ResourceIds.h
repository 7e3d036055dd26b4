// Every resource and control id of the Windows desktop program, named once:
// the resource script and the window code both include this file, so it holds
// plain #defines only (the resource compiler reads nothing else).
#pragma once

// Templates, icon, string, bitmaps.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_WINDOW 102
#define IDD_PLEASE_WAIT 107
#define IDI_APP_ICON 128
#define IDD_PROGRESS_WINDOW 132
#define IDD_COM_PORT_PROMPT 136
#define IDD_DOWNLOAD_STEPS 141
#define IDD_PCI_VERSION 142
#define IDB_STEP_FIRST 163 /* the step pictures are 163 to 172 */
#define IDB_STEP_LAST 172

// Labels and frames the code never addresses (the value winres.h gives it).
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

// The system menu's About item.
#define IDM_ABOUTBOX 0x0010

// Main window (template 102).
#define IDC_EXIT 1 /* IDOK */
#define IDC_ISC250 1001
#define IDC_EQUINOX_L5300 1002
#define IDC_VX805_ETHERNET 1003
#define IDC_IWL258 1004
#define IDC_IPP320 1005
#define IDC_IPP350 1006
#define IDC_P400 1007
#define IDC_ISMP4 1008
#define IDC_VX805_XPI 1009
#define IDC_ICMP 1010
#define IDC_SERIAL 1011
#define IDC_USB 1012
#define IDC_ISC480 1013
#define IDC_IUC285 1014
#define IDC_LANE3000 1015
#define IDC_COM_PORT 1016
#define IDC_LANE5000 1017
#define IDC_COM_PORT_SPIN 1018
#define IDC_COM_PORT_LABEL 1019
#define IDC_CONNECTION_LABEL 1020
#define IDC_DISABLE_BIN_WHITELIST 1021
#define IDC_LANE7000 1022
#define IDC_LANE8000 1023
#define IDC_MOVE5000 1025
#define IDC_LINK2500 1026

// Please-wait window (template 107).
#define IDC_PLEASE_WAIT_TEXT 1005

// Progress window (template 132).
#define IDC_PROGRESS_CANCEL 2 /* IDCANCEL */
#define IDC_PROGRESS_STATUS 1002
#define IDC_PROGRESS_BAR 1013

// COM port prompt (template 136).
#define IDC_NEW_PORT_SPIN 1014
#define IDC_NEW_PORT 1015

// Download steps window (template 141): CANCEL is IDCANCEL.
#define IDC_DOWNLOAD 1016
#define IDC_STEP_PICTURE_FIRST 1100 /* pictures 1100 to 1109 */
#define IDC_STEP_TEXT_FIRST 1110    /* step texts 1110 to 1119 */

// PCI version prompt (template 142): V4 is 3 (IDABORT's number), V3 1020.
#define IDC_PCI_V4 3
#define IDC_PCI_V3 1020
