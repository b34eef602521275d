-- Run by scripts/package-windows.sh on the MSI that wixl made, one query a line: what wixl 0.101
-- cannot write. Component attributes 400: 64-bit (256), Permanent (16), NeverOverwrite (128).
-- Custom action types: 34 (a program run in a folder) + 1024 (deferred) + 2048 (as the
-- machine, not the user) + 8192 (command line kept out of the log: it has the password) for
-- SetUpFolder; + 64 (its failure ignored) for RemoveTask, so an uninstall never stops there.
-- RestoreInstallDir (51: sets a property) puts an installed product's folder back into INSTALLDIR
-- before the folders are resolved, so that its uninstall looks there.
UPDATE `Component` SET `Attributes` = 400 WHERE `Component` = 'Settings' OR `Component` = 'FileLog'
UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;CLERKS;TASKUSER;TASKPASSWORD' WHERE `Property` = 'SecureCustomProperties'
INSERT INTO `Property` (`Property`, `Value`) VALUES ('MsiHiddenProperties', 'TASKPASSWORD')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('SetUpFolder', 11298, 'INSTALLDIR', '"[System64Folder]cmd.exe" /d /c ""[INSTALLDIR]kvd-setup.cmd" "[CLERKS]" "[TASKUSER]" "[TASKPASSWORD]""')
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RemoveTask', 3170, 'INSTALLDIR', '"[System64Folder]cmd.exe" /d /c ""[INSTALLDIR]kvd-setup.cmd" /remove"')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RemoveTask', 'REMOVE="ALL"', 3450)
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('SetUpFolder', 'NOT REMOVE="ALL"', 4010)
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RestoreInstallDir', 51, 'INSTALLDIR', '[REMEMBERED_INSTALLDIR]')
INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RestoreInstallDir', 'Installed AND REMEMBERED_INSTALLDIR', 990)
