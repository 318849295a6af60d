// Stands in for a module folder that has no source yet.
