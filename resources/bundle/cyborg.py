# cyborg.py: your personal script. It runs in every room you visit (unless the room switches
# it off), in a sandbox of its own: it can talk to the room through the brelm module, and to
# nothing else on your computer.
#
# Define any of these handlers; the ones you leave out cost nothing.
#
#   signOn()                  you signed on to a world
#   enter(user_id)            someone entered the room (you too)
#   leave(user_id)            someone left
#   inChat(user_id, text)     a line arrived: return a new text, "" to hide it, None to keep it
#   outChat(text)             you said something: return a new text, "" to keep it to yourself
#   keyDown(char, key, mods)  return True to keep the key from the entry line
#
# Questions are answered at once: brelm.my_id(), brelm.user_name(id), brelm.users(),
# brelm.room_name(), brelm.spots(), brelm.spot_state(id) ...
# Actions happen after your handler returns: brelm.say(text), brelm.local_msg(text),
# brelm.status(text), brelm.goto_room(id), brelm.set_spot_state(id, state) ...
# print() writes to the log window.
#
# An example: uncomment these lines to greet everyone who comes in.
#
# import brelm
#
# def enter(user_id):
#     if user_id != brelm.my_id():
#         brelm.say("Hello, %s!" % brelm.user_name(user_id))
