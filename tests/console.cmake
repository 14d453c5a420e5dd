# console tests are added here
