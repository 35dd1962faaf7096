; tamix.ctl - the door's control file, read from the node directory.
; Six "identifier = value" items, taken by their order; the identifiers
; are free. ";" starts a comment. Numbers may be decimal or $hexadecimal.
;
; The caller is upgraded when the chosen field equals the keyword exactly.

Field    = 1        ; 1 voice phone, 2-4 address lines, 5 data phone, 6 location
Flags    = A1 B3 D8 ; flags to add: set letter A-D, flag number 1-8
Security = 50       ; the new security level (with its LIMITS.RA limits)
Group    = 3        ; the new user group
Blank    = ja       ; "ja" empties the compared field after a match
Keyword  = 0815     ; at most 15 characters
