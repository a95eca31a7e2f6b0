// The video library and its stylesheet, for the player to import on demand: together they outweigh every
// other part of the file views, and only a video that is played needs them, so they come in a chunk of
// their own rather than with every view that can open the player.
import videojs from 'video.js';
import 'video.js/dist/video-js.css';

export default videojs;
