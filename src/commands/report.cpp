// Shared pieces of the report commands.
