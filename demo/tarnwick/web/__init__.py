"""Web front end served to the Tarnwick launcher's window."""
